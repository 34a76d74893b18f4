// Per-frame composition: the damaged rectangle of a window's display set is
// rebuilt from its children, bottom to top, with the blend routines, in
// horizontal bands on the image worker pool (job code 101; one job carries
// every blend of a target, whatever their forms). The result stays in the
// display set's pixels, with upload_rect telling presentation what changed;
// EndFrame clears the frame's damage once the picture was presented.
//
// The blends of one target are collected first and then run together:
// each worker takes its band of rows and runs every blend on a few rows at
// a time while they are in the processor's cache. Every pixel still sees the
// children in order, so the picture is the same as blending child after
// child, but the target is read and written once instead of once per child.
// Hidden nested sets hide their children in both modes.
//
// Two modes. Flattened (the per-window composition): nested sets draw their
// children straight into the display set, clipped to the nested set's
// rectangle (a set of size 0 x 0 only offsets its children); the nested
// set's own opacity and blend mode do not apply. Own-buffer (on demand, and
// whenever own_buffer is given): each set is composed into its own pixels
// and then blended into its parent like a layer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/layer_tree.h"
#include "graphics/pixel_ops.h"

namespace kr::core {
class WorkerPool;
}

namespace kr::graphics {

inline constexpr int32_t kErrorMaskSize = 100310;

class Compositor {
 public:
  // `pool` may be null: the bands then run on the calling thread.
  Compositor(LayerSpace& space, const PixelOps& ops, core::WorkerPool* pool = nullptr);
  ~Compositor();
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  // Registers the blend job 101 with `pool` and uses it from now on.
  void SetWorkerPool(core::WorkerPool* pool);
  void SetPixelOps(const PixelOps& ops) { ops_ = &ops; }
  const PixelOps& pixel_ops() const { return *ops_; }

  // The frame stamp: any value that changes every frame; a tinted copy
  // records the stamp it was made at. A copy is made again only when the
  // layer's pixels, tone or saturation changed, not every frame.
  void SetFrameStamp(int64_t stamp) { frame_stamp_ = stamp; }
  int64_t frame_stamp() const { return frame_stamp_; }

  // Recomposes the set `node` within the clip rectangle (inclusive corners,
  // in the set's own pixels). `window` is 0..3 or -1; `nested` is 1 for
  // recursive and on-demand calls; own_buffer forces composition into the
  // set's own pixels. (off_x, off_y) is the set's position in the window's
  // display set in flattened mode. 0, or -1 after a reported failure.
  int ComposeSet(LayerNode* node, int window, int nested, int depth, int64_t off_x, int64_t off_y, int64_t clip_x0,
                 int64_t clip_y0, int64_t clip_x1, int64_t clip_y1, bool own_buffer);
  // The whole set into its own pixels, after a command changed it.
  int ComposeWholeSet(LayerNode* node);
  // The per-frame step of one window: its display set, when visible and
  // damaged, flattened into the set's pixels. 0, or -1 (a frame error).
  int ComposeWindow(int window);
  // After presentation: every set's frame damage is cleared and its upload
  // rectangle emptied.
  void EndFrame();

  // The composed picture window `window` shows: the record of its visible
  // display set with its pixels, or null (the window shows black).
  const LayerRecord* DisplayedPicture(int window) const;

  struct Stats {
    int64_t windows_drawn = 0;   // windows with a visible display set
    int64_t blends = 0;          // child rectangles blended
    int64_t pixels_blended = 0;  // their pixels
    int64_t pixels_cleared = 0;  // pixels started as transparent black
    int64_t pooled_blends = 0;   // blends split over the worker pool
  };
  const Stats& stats() const { return stats_; }
  void ResetStats() { stats_ = Stats(); }

 private:
  struct Clip;
  struct BlendList;
  class ListLease;
  int ComposeInto(LayerNode* node, int window, int nested, int depth, int64_t off_x, int64_t off_y, const Rect& clip,
                  bool own_buffer, BlendList* list);
  int BlendChild(LayerNode* child, LayerRecord& target, const Clip& clip, BlendList& list);
  bool Tint(LayerRecord& child);
  void QueueBlend(BlendForm form, LayerRecord& target, const LayerRecord& child, const LayerRecord* mask,
                  const MaskWeights* weights, const Clip& clip, BlendList& list);
  // Runs the collected blends of one target on the worker pool.
  void RunBands(BlendList& list);

  LayerSpace& space_;
  const PixelOps* ops_;
  core::WorkerPool* pool_ = nullptr;
  int64_t frame_stamp_ = 0;
  Stats stats_;
  // The blend lists, one per nesting level of sets composed into their own
  // pixels, kept from frame to frame so their storage is reused.
  std::vector<std::unique_ptr<BlendList>> lists_;
  size_t lists_in_use_ = 0;
};

}  // namespace kr::graphics
