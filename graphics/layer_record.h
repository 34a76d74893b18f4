// The layer record: one picture and the properties that say where and how it
// is drawn. A record is shared by every node that names it (ref_count); the
// tree payload LayerPayload holds one reference.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "core/pixel_buffer.h"

namespace kr::graphics {

// An inclusive rectangle (x1, y1 are the last column and row).
struct Rect {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  bool empty() const { return x1 < x0 || y1 < y0; }
  bool operator==(const Rect&) const = default;
};

// Positions are script values: sums that place a rectangle saturate at the
// ends of the 64-bit range instead of overflowing.
inline int64_t AddSat(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}
inline int64_t SubSat(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

// `r` moved by (dx, dy), saturating.
inline Rect Moved(const Rect& r, int64_t dx, int64_t dy) {
  return {AddSat(r.x0, dx), AddSat(r.y0, dy), AddSat(r.x1, dx), AddSat(r.y1, dy)};
}
// `r` moved by (-dx, -dy), saturating: from a parent's pixels into a child's.
inline Rect MovedBack(const Rect& r, int64_t dx, int64_t dy) {
  return {SubSat(r.x0, dx), SubSat(r.y0, dy), SubSat(r.x1, dx), SubSat(r.y1, dy)};
}
inline Rect Intersect(const Rect& a, const Rect& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}
// The bounding box of both; an empty rectangle adds nothing.
inline Rect Union(const Rect& a, const Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// The upload rectangle of a set after the end of a frame: nothing changed.
inline constexpr Rect kNoUpload{999999999, 999999999, -999999999, -999999999};
// What a damage rectangle becomes once it lies outside an ancestor.
inline constexpr Rect kOutside{-999999999, -999999999, -999999999, -999999999};

inline constexpr int32_t kToneNeutral = 0x808080;
inline constexpr int32_t kSaturationNeutral = 128;
inline constexpr size_t kMaxLayerNameBytes = 260;  // mask_name and effect_name

// The GPU textures of a layer. This platform composes every layer in
// memory; the set stays empty until a GPU path exists.
struct TextureSet {
  int32_t columns = 0, rows = 0;
};

// Data another subsystem keeps with a layer's picture (a JPEG frame
// sequence); it goes with the record.
struct LayerAttachment {
  virtual ~LayerAttachment() = default;
};

struct LayerRecord {
  LayerRecord() = default;
  LayerRecord(const LayerRecord&) = delete;
  LayerRecord& operator=(const LayerRecord&) = delete;

  uint8_t display_target = 0;        // 1 while a window shows this set
  int32_t previous_damage_count = 0;  // damage_count of the previous frame
  int32_t damage_count = 0;           // damage merges this frame
  Rect upload_rect = kNoUpload;       // changed area of the composed image not yet presented
  Rect damage_rect;                   // area of this set to recompose (own pixels)
  uint8_t damage_present = 0;         // damage_rect holds this frame's damage
  uint8_t resized = 0;                // the buffer was (re)allocated: upload the whole set next
  std::string mask_name;              // mask layer path; empty = no mask
  int64_t ref_count = 1;              // nodes sharing this record
  int64_t offset_x = 0, offset_y = 0;  // tags of the layer command, not used for drawing
  int64_t x = 0, y = 0;               // top-left pixel in the parent set
  int32_t saturation = kSaturationNeutral;  // 0..256
  int32_t tone = kToneNeutral;              // 0xRRGGBB, 0x80 per component = unchanged
  int32_t width = 1, height = 1;
  int16_t alpha = 256;         // opacity 0..256
  int16_t mask_level = 256;    // 0..256
  int16_t mask_softness = 0;   // 256 = hard edge
  uint8_t has_alpha = 0;       // the image's own alpha takes part in blending
  uint8_t blend_mode = 0;      // 0..18
  uint8_t visible = 1;
  uint8_t* display_pixels = nullptr;  // pixels, or tinted_pixels when a tint applies
  core::PixelBuffer pixels;
  core::PixelBuffer tinted_pixels;  // copy with saturation and tone applied
  // Frame stamp at which tinted_pixels was made; 0 once the copy is out of
  // date (MarkPixelsChanged). The copy is kept across frames while the
  // pixels and the tone and saturation it was made with stay the same.
  int64_t tint_stamp = 0;
  int32_t tinted_tone = kToneNeutral, tinted_saturation = kSaturationNeutral;
  int32_t base_width = 1, base_height = 1;
  uint8_t needs_compose = 0;  // damage reached this set this frame
  uint8_t gpu_switch = 0;     // 0..1
  uint8_t texture_mode = 0;   // 0 software; 1 GPU textures; 2 E-mote layer
  uint8_t decoding = 0;       // the decoder thread is filling this record
  void* emote_player = nullptr;
  TextureSet textures;
  int64_t x_x100 = 0, y_x100 = 0;
  int64_t scale_x = 10000, scale_y = 10000;
  int64_t pivot_x100 = 0, pivot_y100 = 0;
  int64_t gpu_param1 = 0, gpu_param2 = 0, gpu_param3 = 0;
  float angle1 = 0, angle2 = 0, angle3 = 0;
  std::string effect_name;
  int16_t gpu_level = 0;
  std::unique_ptr<LayerAttachment> sequence;  // the frame sequence shown in this layer, if any
};

// One reference to a record, the payload of a layer-tree node. Dropping the
// last reference frees the record with its buffers.
class LayerPayload {
 public:
  LayerPayload() = default;
  // Takes over one reference that the caller already counted.
  explicit LayerPayload(LayerRecord* record) : record_(record) {}
  LayerPayload(LayerPayload&& other) noexcept : record_(other.record_) { other.record_ = nullptr; }
  LayerPayload& operator=(LayerPayload&& other) noexcept {
    if (this != &other) {
      Reset();
      record_ = other.record_;
      other.record_ = nullptr;
    }
    return *this;
  }
  LayerPayload(const LayerPayload&) = delete;
  LayerPayload& operator=(const LayerPayload&) = delete;
  ~LayerPayload() { Reset(); }

  LayerRecord* get() const { return record_; }
  LayerRecord* operator->() const { return record_; }
  explicit operator bool() const { return record_ != nullptr; }

  // Drops this reference.
  void Reset();
  // Drops the current reference and takes a new one on `record`.
  void Share(LayerRecord* record);

 private:
  LayerRecord* record_ = nullptr;
};

// Bytes of the record's whole image (width x height x 4), 0 without a size.
inline size_t ImageBytes(const LayerRecord& r) {
  if (r.width <= 0 || r.height <= 0) return 0;
  return static_cast<size_t>(r.width) * 4 * static_cast<size_t>(r.height);
}

// The record's whole image, in its own pixels.
inline Rect Whole(const LayerRecord& r) { return {0, 0, int64_t{r.width} - 1, int64_t{r.height} - 1}; }
// The record's rectangle in its parent's pixels, moved by (off_x, off_y).
inline Rect Placed(const LayerRecord& r, int64_t off_x = 0, int64_t off_y = 0) {
  const int64_t x = AddSat(off_x, r.x), y = AddSat(off_y, r.y);
  return {x, y, AddSat(x, int64_t{r.width} - 1), AddSat(y, int64_t{r.height} - 1)};
}

// The record has a size and its pixels hold the whole image. A record left
// inconsistent by a failed reallocation has none.
inline bool HasImage(const LayerRecord& r) {
  const size_t need = ImageBytes(r);
  return need != 0 && r.pixels.bytes() >= need;
}

// The record takes part in composition in memory: visible, some opacity,
// not masked away (a mask with mask_level 0), no GPU textures.
inline bool IsDrawn(const LayerRecord& r) {
  return r.visible != 0 && r.alpha > 0 && !(!r.mask_name.empty() && r.mask_level == 0) && r.texture_mode == 0;
}

// Every writer of a record's pixels calls this afterwards: the tinted copy
// is made again before the record is next drawn.
inline void MarkPixelsChanged(LayerRecord& r) { r.tint_stamp = 0; }

// Copies what a copy of a layer keeps: visibility, opacity, tags, position,
// mask and blend settings, the alpha flag, the mask and effect names and the
// GPU values. Pixels and size are not copied.
void CopyLayerProperties(const LayerRecord& from, LayerRecord& to);

// Installs a new picture: the old pixels and tinted copy go, the new buffer
// becomes pixels and display_pixels, and the size and base size are set.
void ReplacePicture(LayerRecord& record, core::PixelBuffer pixels, int32_t width, int32_t height);

}  // namespace kr::graphics
