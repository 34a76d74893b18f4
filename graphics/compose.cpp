#include "graphics/compose.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include "base/format.h"
#include "core/error_report.h"
#include "core/worker_pool.h"
#include "graphics/blend_modes.h"

namespace kr::graphics {

struct Compositor::Clip {
  int32_t sx = 0, sy = 0;  // first source pixel inside the child
  int32_t dx = 0, dy = 0;  // where it lands in the target
  int32_t width = 0, height = 0;
};

namespace {

bool Covers(const Rect& outer, const Rect& inner) {
  return outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && outer.x1 >= inner.x1 && outer.y1 >= inner.y1;
}

// The pixels composition may read from a record: display_pixels, provided
// it points at one of the record's buffers and that buffer holds the whole
// image. A record left inconsistent by a failed reallocation is not drawn.
const uint8_t* ReadablePixels(const LayerRecord& r) {
  const size_t need = ImageBytes(r);
  if (need == 0 || r.display_pixels == nullptr) return nullptr;
  if (r.display_pixels == r.pixels.data() && r.pixels.bytes() >= need) return r.display_pixels;
  if (r.display_pixels == r.tinted_pixels.data() && r.tinted_pixels.bytes() >= need) return r.display_pixels;
  return nullptr;
}

// A child that hides everything below it inside `area` (in the set's
// pixels): opaque, Normal, full opacity, unmasked, drawn in memory.
bool CoversArea(const LayerNode* child, const LayerRecord& r, const Rect& area, bool flattened) {
  if (r.visible == 0 || r.blend_mode != kBlendNormal || r.alpha != 256 || r.has_alpha != 0) return false;
  if (!r.mask_name.empty() && r.mask_level != 256) return false;
  if (r.texture_mode != 0 || ReadablePixels(r) == nullptr) return false;
  // In flattened mode a nested set is not drawn as a picture.
  if (flattened && child->is_group()) return false;
  return Covers(Placed(r, 0, 0), area);
}

// One queued operation on the target's rows [y0, y1): a blend of a child's
// rows, or a clear of part of each row.
struct BlendStep {
  int32_t y0 = 0, y1 = 0;
  uint8_t* dst = nullptr;  // row y0
  size_t dst_stride = 0;
  const uint8_t* src = nullptr;  // the source row that lands on row y0
  size_t src_stride = 0;
  const uint8_t* mask = nullptr;
  const MaskWeights* weights = nullptr;
  BlendRowFn row = nullptr;          // Plain and SourceAlpha forms
  MaskedRowFn masked_row = nullptr;  // the masked forms
  void (*clear)(uint8_t*, size_t) = nullptr;
  int alpha = 256;
  size_t row_bytes = 0;
};

// Rows per strip: a strip of the target (about 25 rows of a 1920-pixel
// picture) stays in the second-level cache while every blend runs over it.
constexpr size_t kStripBytes = 192 * 1024;

// Below this many pixels the hand-over to the workers costs more than it saves.
constexpr int64_t kMinPooledPixels = 16384;

}  // namespace

struct Compositor::BlendList {
  std::vector<BlendStep> steps;
  std::deque<MaskWeights> weights;  // stable addresses for the steps
  int32_t top = 0, bottom = 0;      // rows [top, bottom) of the target touched
  int64_t pixels = 0;
  size_t widest = 0;  // bytes of the widest row

  // Empties the list and keeps its storage for the next target.
  void Clear() {
    steps.clear();
    weights.clear();
    top = bottom = 0;
    pixels = 0;
    widest = 0;
  }
  void Add(const BlendStep& step, int64_t step_pixels) {
    if (steps.empty() || step.y0 < top) top = step.y0;
    if (steps.empty() || step.y1 > bottom) bottom = step.y1;
    if (step.row_bytes > widest) widest = step.row_bytes;
    steps.push_back(step);
    pixels += step_pixels;
  }
};

namespace {

void RunSteps(const std::vector<BlendStep>& steps, size_t widest, int32_t first, int32_t end) {
  const int32_t strip = static_cast<int32_t>(std::max<size_t>(1, kStripBytes / std::max<size_t>(widest, 1)));
  for (int32_t y = first; y < end; y += strip) {
    const int32_t strip_end = std::min(end, y + strip);
    for (const BlendStep& b : steps) {
      const int32_t from = std::max(y, b.y0), to = std::min(strip_end, b.y1);
      for (int32_t row = from; row < to; ++row) {
        const size_t r = static_cast<size_t>(row - b.y0);
        uint8_t* d = b.dst + r * b.dst_stride;
        if (b.clear != nullptr) {
          b.clear(d, b.row_bytes);
          continue;
        }
        const uint8_t* sp = b.src + r * b.src_stride;
        if (b.masked_row != nullptr) {
          b.masked_row(d, sp, b.mask + r * b.src_stride, b.weights, b.row_bytes);
        } else {
          b.row(d, sp, b.alpha, b.row_bytes);
        }
      }
    }
  }
}

struct ListJob {
  const std::vector<BlendStep>* steps;
  size_t widest;
};

void RunBandJob(const core::WorkerJob& job) {
  const auto* list = static_cast<const ListJob*>(job.params);
  RunSteps(*list->steps, list->widest, job.first, job.end);
}

}  // namespace

Compositor::Compositor(LayerSpace& space, const PixelOps& ops, core::WorkerPool* pool)
    : space_(space), ops_(&ops) {
  SetWorkerPool(pool);
}

void Compositor::SetWorkerPool(core::WorkerPool* pool) {
  pool_ = pool;
  if (pool_ != nullptr) pool_->Register(core::kJobBlend101, RunBandJob);
}

Compositor::~Compositor() = default;

// The list of the set being composed into its own target. Sets composed
// into their own pixels nest (a set's child set is composed before it is
// blended), so there is one list per nesting level, reused every frame.
class Compositor::ListLease {
 public:
  explicit ListLease(Compositor& c) : c_(c) {
    if (c_.lists_.size() <= c_.lists_in_use_) c_.lists_.push_back(std::make_unique<BlendList>());
    list_ = c_.lists_[c_.lists_in_use_++].get();
    list_->Clear();
  }
  ~ListLease() { --c_.lists_in_use_; }
  ListLease(const ListLease&) = delete;
  ListLease& operator=(const ListLease&) = delete;
  BlendList* get() const { return list_; }

 private:
  Compositor& c_;
  BlendList* list_;
};

const LayerRecord* Compositor::DisplayedPicture(int window) const {
  const LayerRecord* r = RecordOf(space_.display_set(window));
  return r != nullptr && r->visible != 0 && HasImage(*r) ? r : nullptr;
}

int Compositor::ComposeWindow(int window) {
  LayerNode* set = space_.display_set(window);
  LayerRecord* r = RecordOf(set);
  if (r == nullptr || r->visible == 0) return 0;
  ++stats_.windows_drawn;
  if (r->needs_compose == 0) return 0;
  return ComposeSet(set, window, 0, 0, 0, 0, 0, 0, int64_t{r->width} - 1, int64_t{r->height} - 1, false);
}

int Compositor::ComposeWholeSet(LayerNode* node) {
  LayerRecord* r = RecordOf(node);
  if (r == nullptr) return 0;
  return ComposeSet(node, -1, 1, 0, 0, 0, 0, 0, int64_t{r->width} - 1, int64_t{r->height} - 1, true);
}

int Compositor::ComposeSet(LayerNode* node, int window, int nested, int depth, int64_t off_x, int64_t off_y,
                           int64_t clip_x0, int64_t clip_y0, int64_t clip_x1, int64_t clip_y1, bool own_buffer) {
  return ComposeInto(node, window, nested, depth, off_x, off_y, Rect{clip_x0, clip_y0, clip_x1, clip_y1}, own_buffer,
                     nullptr);
}

// ComposeSet. `list` collects the blends of the flattened target; null for a
// set that is its own target, which collects and runs its own.
int Compositor::ComposeInto(LayerNode* node, int window, int nested, int depth, int64_t off_x, int64_t off_y,
                            const Rect& clip, bool own_buffer, BlendList* list) {
  LayerRecord* rp = RecordOf(node);
  if (rp == nullptr) return 0;
  LayerRecord& r = *rp;
  // 1. The mode and the target.
  const bool flattened = window >= 0 && !own_buffer;
  LayerRecord* tp = &r;
  if (flattened) {
    if (LayerRecord* shown = RecordOf(space_.display_set(window))) tp = shown;
  } else {
    off_x = off_y = 0;
  }
  LayerRecord& target = *tp;
  const bool zero_size = r.width <= 0 || r.height <= 0;
  // 2. Nothing to compose into.
  if (r.display_pixels == nullptr && !(zero_size && flattened)) return 0;
  r.has_alpha = flattened ? 1 : static_cast<uint8_t>(nested != 0 ? 0 : 1);
  // 3. Only a damaged set, or one drawn into its parent's damage.
  if (!(r.damage_present != 0 || (flattened && depth > 0) || (zero_size && flattened))) return 0;
  Rect area;  // in this set's own pixels
  if (flattened && depth > 0) {
    // The parent's area, already cut to this set's rectangle by the caller;
    // the set's own damage is part of it (marking reached every ancestor).
    area = clip;
  } else {
    if (zero_size) return 0;
    r.damage_rect = Intersect(r.damage_rect, clip);
    r.upload_rect = Union(r.upload_rect, r.damage_rect);
    if (r.resized != 0) {
      r.resized = 0;
      r.upload_rect = Whole(r);
    }
    area = r.damage_rect;
  }
  if (!HasImage(target)) return 0;
  uint8_t* target_pixels = target.pixels.data();
  const Rect target_area = Intersect(Moved(area, off_x, off_y), Whole(target));
  if (area.empty() || target_area.empty()) return 0;

  std::optional<ListLease> own;
  const bool own_list = list == nullptr;
  if (own_list) list = own.emplace(*this).get();

  // 4. The start child: the topmost child that hides everything below it.
  LayerNode* start = node->first_child();
  bool covered = false;
  for (LayerNode* c = node->last_child(); c != nullptr; c = c->prev()) {
    const LayerRecord* cr = RecordOf(c);
    if (cr != nullptr && CoversArea(c, *cr, area, flattened)) {
      start = c;
      covered = true;
      break;
    }
  }
  if (!covered && !(flattened && depth > 0)) {
    // Nothing covers the area: it starts as transparent black.
    BlendStep clear;
    clear.y0 = static_cast<int32_t>(target_area.y0);
    clear.y1 = static_cast<int32_t>(target_area.y1 + 1);
    clear.dst_stride = static_cast<size_t>(target.width) * 4;
    clear.dst = target_pixels + static_cast<size_t>(clear.y0) * clear.dst_stride + static_cast<size_t>(target_area.x0) * 4;
    clear.row_bytes = static_cast<size_t>(target_area.x1 - target_area.x0 + 1) * 4;
    clear.clear = ops_->zero_fill;
    const int64_t pixels = static_cast<int64_t>(clear.row_bytes / 4) * (clear.y1 - clear.y0);
    list->Add(clear, pixels);
    stats_.pixels_cleared += pixels;
  }

  // 5. The children from the start child upward.
  for (LayerNode* c = start; c != nullptr; c = c->next()) {
    LayerRecord* cr = RecordOf(c);
    if (cr == nullptr) continue;
    if (c->is_group()) {
      if (flattened) {
        // Drawn straight into the target: the set only places and clips its
        // children; its own visibility, opacity and blend mode belong to its
        // composed picture, which is not used here.
        if (cr->texture_mode != 0) continue;
        Rect inner = MovedBack(area, cr->x, cr->y);
        if (cr->width > 0 && cr->height > 0) inner = Intersect(inner, Whole(*cr));
        if (inner.empty()) continue;
        if (ComposeInto(c, window, 1, depth + 1, AddSat(off_x, cr->x), AddSat(off_y, cr->y), inner, false, list) < 0)
          return -1;
        continue;
      }
      // Composed into its own pixels (and run) before it is blended here.
      if (ComposeInto(c, -1, 1, depth + 1, 0, 0, Whole(*cr), true, nullptr) < 0) return -1;
    }
    // b.-d. Skip what is not drawn or lies outside the area.
    if (!IsDrawn(*cr)) continue;
    const Rect placed = Intersect(Placed(*cr, off_x, off_y), target_area);
    if (placed.empty()) continue;
    Clip clip_rect;
    clip_rect.dx = static_cast<int32_t>(placed.x0);
    clip_rect.dy = static_cast<int32_t>(placed.y0);
    clip_rect.sx = static_cast<int32_t>(placed.x0 - AddSat(off_x, cr->x));
    clip_rect.sy = static_cast<int32_t>(placed.y0 - AddSat(off_y, cr->y));
    clip_rect.width = static_cast<int32_t>(placed.x1 - placed.x0 + 1);
    clip_rect.height = static_cast<int32_t>(placed.y1 - placed.y0 + 1);
    if (BlendChild(c, target, clip_rect, *list) < 0) return -1;
  }
  if (own_list) {
    RunBands(*list);
    // The target has a new picture: a tinted copy of it is out of date.
    MarkPixelsChanged(target);
  }
  return 0;
}

// Steps e.-h. for one child whose clipped rectangle is known.
int Compositor::BlendChild(LayerNode* child, LayerRecord& target, const Clip& clip, BlendList& list) {
  LayerRecord& cr = *RecordOf(child);
  // e. The mask, looked up with the base path as it is now.
  const LayerRecord* mask = nullptr;
  if (!cr.mask_name.empty()) {
    Result<ResolvedLayerPath> path = space_.ResolveLayerPath(cr.mask_name, false);
    if (!path.ok()) {
      space_.errors().Report(path.error(), false, true);
      return -1;
    }
    mask = RecordOf(space_.FindLayer(path->path, LayerFind::kLayer));
    if (mask != nullptr && ReadablePixels(*mask) == nullptr) mask = nullptr;
  }
  // f. No picture yet.
  if (cr.display_pixels == nullptr) return 0;
  // g. Tone and saturation.
  if (!Tint(cr)) return -1;
  if (ReadablePixels(cr) == nullptr) return 0;
  // h. The form.
  const int alpha = std::clamp<int>(cr.alpha, 0, 256);
  BlendForm form;
  bool masked;
  if (cr.has_alpha != 0) {
    masked = mask != nullptr && cr.mask_level < 256;
    form = masked ? BlendForm::kMaskedSourceAlpha : BlendForm::kSourceAlpha;
  } else {
    masked = mask != nullptr && cr.mask_level <= 255;
    form = masked ? BlendForm::kMasked : BlendForm::kPlain;
  }
  MaskWeights weights;
  if (masked) {
    if (mask->width != cr.width || mask->height != cr.height) {
      LayerNode* mask_node = nullptr;
      if (Result<ResolvedLayerPath> p = space_.ResolveLayerPath(cr.mask_name, false); p.ok())
        mask_node = space_.FindLayer(p->path, LayerFind::kLayer);
      const FormatArg args[] = {child->Path(),         int64_t{cr.width},     int64_t{cr.height},
                                mask_node != nullptr ? mask_node->Path() : cr.mask_name,
                                int64_t{mask->width}, int64_t{mask->height}};
      space_.errors().ReportFormatted(kErrorMaskSize, false, args);
      return -1;
    }
    weights = BuildMaskWeights(alpha, cr.mask_level, cr.mask_softness);
  }
  QueueBlend(form, target, cr, masked ? mask : nullptr, masked ? &weights : nullptr, clip, list);
  return 0;
}

bool Compositor::Tint(LayerRecord& cr) {
  const bool tone = cr.tone != kToneNeutral;
  const bool saturation = cr.saturation != kSaturationNeutral;
  if (!tone && !saturation) {
    // Read straight from the picture; a copy from an earlier tint is stale.
    if (cr.pixels) cr.display_pixels = cr.pixels.data();
    return true;
  }
  // The copy is used again as long as the pixels (MarkPixelsChanged) and the
  // tint it was made with stay the same; a layer is never toned twice.
  const size_t copy_bytes = core::PixelBufferBytes(cr.width, cr.height);
  if (cr.tint_stamp != 0 && cr.tinted_tone == cr.tone && cr.tinted_saturation == cr.saturation &&
      cr.tinted_pixels.bytes() == copy_bytes && cr.display_pixels == cr.tinted_pixels.data())
    return true;
  if (!HasImage(cr)) return true;  // nothing to tint
  if (cr.tinted_pixels.bytes() != copy_bytes) {
    if (!core::AllocPixels(space_.errors(), cr.tinted_pixels, cr.width, cr.height)) {
      cr.display_pixels = cr.pixels.data();
      return false;
    }
  }
  uint8_t* out = cr.tinted_pixels.data();
  const uint8_t* in = cr.pixels.data();
  if (tone) {
    ApplyTone(out, in, cr.width, 0, 0, cr.width, cr.height, cr.tone);
    in = out;
  }
  if (saturation) ApplySaturation(out, in, cr.width, 0, 0, cr.width, cr.height, cr.saturation);
  cr.display_pixels = out;
  cr.tint_stamp = frame_stamp_ != 0 ? frame_stamp_ : 1;  // 0 would mean "out of date"
  cr.tinted_tone = cr.tone;
  cr.tinted_saturation = cr.saturation;
  return true;
}

void Compositor::QueueBlend(BlendForm form, LayerRecord& target, const LayerRecord& child, const LayerRecord* mask,
                            const MaskWeights* weights, const Clip& clip, BlendList& list) {
  const int alpha = std::clamp<int>(child.alpha, 0, 256);
  // The routine is chosen once per blend from the mode and whether the
  // opacity is full.
  const BlendRoutine routine = ChooseBlendRoutine(*ops_, form, child.blend_mode, alpha);
  BlendStep step;
  step.row = routine.row;
  step.masked_row = routine.masked;
  step.y0 = clip.dy;
  step.y1 = clip.dy + clip.height;
  step.dst_stride = static_cast<size_t>(target.width) * 4;
  step.dst = target.pixels.data() + static_cast<size_t>(clip.dy) * step.dst_stride + static_cast<size_t>(clip.dx) * 4;
  step.src_stride = static_cast<size_t>(child.width) * 4;
  const size_t src_offset = static_cast<size_t>(clip.sy) * step.src_stride + static_cast<size_t>(clip.sx) * 4;
  step.src = child.display_pixels + src_offset;
  if (mask != nullptr) {
    step.mask = mask->display_pixels + src_offset;  // the mask has the child's size
    list.weights.push_back(*weights);
    step.weights = &list.weights.back();
  }
  step.alpha = alpha;
  step.row_bytes = static_cast<size_t>(clip.width) * 4;
  const int64_t pixels = int64_t{clip.width} * clip.height;
  list.Add(step, pixels);
  ++stats_.blends;
  stats_.pixels_blended += pixels;
}

void Compositor::RunBands(BlendList& list) {
  if (list.steps.empty() || list.bottom <= list.top) return;
  const int32_t rows = list.bottom - list.top;
  if (pool_ != nullptr && pool_->count() > 1 && list.pixels >= kMinPooledPixels && rows >= pool_->count()) {
    // Each worker takes an even band of the rows and runs every blend on it.
    stats_.pooled_blends += static_cast<int64_t>(list.steps.size());
    ListJob job{&list.steps, list.widest};
    pool_->RunJob(core::kJobBlend101, list.top, list.bottom, &job);
  } else {
    RunSteps(list.steps, list.widest, list.top, list.bottom);
  }
}

void Compositor::EndFrame() {
  // Every set, depth-first, without recursion; plain layers are passed over.
  LayerNode* root = space_.root();
  LayerNode* cur = root;
  while (cur != nullptr) {
    if (LayerRecord* r = RecordOf(cur); r != nullptr && cur->is_group()) {
      r->previous_damage_count = r->damage_count;
      r->damage_count = 0;
      r->needs_compose = 0;
      r->damage_present = 0;
      r->upload_rect = kNoUpload;
    }
    LayerNode* next = cur->is_group() ? cur->first_child() : nullptr;
    while (next == nullptr && cur != root) {
      next = cur->next();
      if (next == nullptr) cur = cur->parent();
    }
    if (next == nullptr) break;
    cur = next;
  }
}

}  // namespace kr::graphics
