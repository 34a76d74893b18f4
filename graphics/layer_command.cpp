/*
 * Carries out the layer command and the layer-information query on the tree of layers and sets
 * held by the LayerSpace. Layer resolves the name, finds or creates the node, then applies each
 * requested field in a fixed order given by the numbered steps. Before a visible change it marks
 * the area the node covered, and it marks it again at the end, so both the old and the new place
 * are redrawn. Numeric fields go through ApplyOperator and its clamped and priority variants.
 * LayerInfo answers one requested field, chosen by a fixed precedence list.
 */
#include "graphics/layer_command.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/sjis.h"
#include "core/error_report.h"
#include "graphics/compose.h"
#include "graphics/damage.h"
#include "graphics/layer_commands.h"
#include "graphics/layer_image.h"

namespace kr::graphics {
namespace {

namespace la = layer_arg;
namespace li = layer_info_arg;

// INT64_MIN / -1 is the one quotient that overflows; ApplyOperator answers it with this value,
// which is what wrapping would give.
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr uint32_t kOpaqueBlack = 0xFF000000u;
constexpr int64_t kToneMax = 0x1000000;

// The unsigned arithmetic in ApplyOperator wraps modulo 2^64, and converting back gives the
// two's-complement value, so INT64_MAX + 1 becomes INT64_MIN.
int64_t Wrap(uint64_t v) { return static_cast<int64_t>(v); }

// Takes an exact 128-bit result, so sums, differences and products of two int64 values are clamped
// without having overflowed.
int64_t Clamp128(__int128 v, int64_t lo, int64_t hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return static_cast<int64_t>(v);
}

// Marks what a layer covers before and after a change: a layer's own
// rectangle, or everything a set draws.
void MarkNode(LayerNode* node) {
  if (node->is_group())
    MarkParents(node);
  else
    MarkLayerArea(node);
}

uint32_t ReadPixel(const LayerRecord& r, int64_t x, int64_t y) {
  return core::PixelAt(r.pixels.data(), r.width, x, y);
}

// Cuts names to kMaxLayerNameBytes bytes; shorter names pass unchanged.
std::string Capped(std::string text) {
  if (text.size() > kMaxLayerNameBytes) text.resize(kMaxLayerNameBytes);
  return text;
}

// An angle as the integer the operators work on. Angles are kept as floats,
// which reach values (2^63 and above) that no 64-bit integer holds: those
// stop at the ends of the range.
int64_t AngleValue(float angle) {
  // Exactly 2^63, which a float represents. The first test is also true for NaN, which is not
  // above 0 and so becomes 0; 1e19 gives INT64_MAX and -1e19 gives INT64_MIN; anything in between
  // is truncated toward zero.
  constexpr float kTwoTo63 = 9223372036854775808.0f;
  if (!(angle < kTwoTo63)) return angle > 0 ? std::numeric_limits<int64_t>::max() : 0;
  if (angle < -kTwoTo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(angle);
}

// Stores `value` into `field` when it differs; true when it did.
template <class Field>
bool Change(Field& field, int64_t value) {
  // The value is converted to the field's type before the comparison, so the test matches what
  // would be stored: an out-of-range value that converts to the stored value counts as no change.
  const Field v = static_cast<Field>(value);
  if (v == field) return false;
  field = v;
  return true;
}

}  // namespace

// Combines the current value p with the request's value v. Add, subtract and multiply wrap modulo
// 2^64; divide truncates toward zero and leaves p unchanged when v = 0. Unknown operators set,
// like kOpSet.
int64_t ApplyOperator(int64_t p, uint8_t op, int64_t v) {
  switch (op) {
    case kOpSet:
      return v;
    case kOpAdd:
      return Wrap(static_cast<uint64_t>(p) + static_cast<uint64_t>(v));
    case kOpSubtract:
      return Wrap(static_cast<uint64_t>(p) - static_cast<uint64_t>(v));
    case kOpMultiply:
      return Wrap(static_cast<uint64_t>(p) * static_cast<uint64_t>(v));
    case kOpDivide:
      if (v == 0) return p;
      if (p == kMin64 && v == -1) return kMin64;
      return p / v;
    default:
      return v;
  }
}

// Computes exactly in 128 bits and clamps to lo..hi, so opacity 200 plus 100 within 0..256 gives
// 256. Division by zero returns p unclamped; set and unknown operators clamp v.
int64_t ApplyOperatorClamped(int64_t p, uint8_t op, int64_t v, int64_t lo, int64_t hi) {
  switch (op) {
    case kOpAdd:
      return Clamp128(static_cast<__int128>(p) + v, lo, hi);
    case kOpSubtract:
      return Clamp128(static_cast<__int128>(p) - v, lo, hi);
    case kOpMultiply:
      return Clamp128(static_cast<__int128>(p) * v, lo, hi);
    case kOpDivide:
      if (v == 0) return p;
      return Clamp128(static_cast<__int128>(p) / v, lo, hi);
    default:
      return Clamp128(v, lo, hi);
  }
}

// Set and add go through ApplyOperator unchanged, so they can give 0 or negative priorities.
// Subtract, multiply and divide results below 1 become 1: 5 minus 10 gives 1, while 5 plus -10
// gives -5. Division by zero keeps p.
int64_t ApplyPriorityOperator(int64_t p, uint8_t op, int64_t v) {
  if (op == kOpSet || op == kOpAdd) return ApplyOperator(p, op, v);
  if (op == kOpDivide && v == 0) return p;
  const int64_t r = ApplyOperator(p, op, v);
  return r < 1 ? 1 : r;
}

// images_ and compositor_ may be null: the picture step then stops the game, and a resized set is
// not composed.
LayerCommands::LayerCommands(LayerSpace& space, LayerImages* images, Compositor* compositor)
    : space_(space), images_(images), compositor_(compositor) {}

// The command's own errors are reported and the game goes on; only a failed
// picture load and an alpha-from layer of another size stop the engine.
bool LayerCommands::Fail(const Error& error) {
  space_.errors().Report(error, false, true);
  return false;
}

// The designated screen layer is kept as a path, so it is looked up again, as a layer or a set, on
// every call.
LayerNode* LayerCommands::screen_layer() {
  if (screen_layer_path_.empty()) return nullptr;
  return space_.FindLayer(screen_layer_path_, LayerFind::kEither);
}

// Returns 0 when the request is done or has nothing to act on, and -1 after an error.
// create_option decides whether naming a missing layer without a picture or share is an error
// (nonzero) or a quiet no-op (0).
int LayerCommands::Layer(const LayerRequest& req, uint8_t create_option) {
  core::ErrorReporter& errors = space_.errors();
  // 2. The name, with its number, resolved against the layer base path.
  Result<ResolvedLayerPath> path = space_.ResolveLayerPath(LayerCommandName(req.name, req.number), false);
  // Fail(...) reports the error, and then the comma operator makes the method return -1.
  if (!path.ok()) return Fail(path.error()), -1;
  const bool is_set = path->is_set;
  LayerNode* node = space_.FindLayer(path->path, is_set ? LayerFind::kSet : LayerFind::kLayer);
  const bool has_image = req.Has(la::kImage);
  // A size given with a picture needs both sides; this is checked before
  // anything is changed.
  if (!is_set && has_image && req.Has(la::kWidth) != req.Has(la::kHeight))
    return Fail(Error(kErrorSizeWithImage)), -1;

  bool changed = false;
  // 3. Priority, from the node's own or 1 for a new node.
  std::optional<int64_t> priority;
  if (const auto& p = req.Num(la::kPriority)) {
    // A new node starts from priority 1, so set gives v and add gives 1 + v. The value is applied
    // here only to an existing node that has a parent; for a new node it is passed to creation.
    priority = ApplyPriorityOperator(node != nullptr ? node->order() : 1, p->op, p->value);
    if (node != nullptr && node->parent() != nullptr) {
      // Re-inserted even at the same priority: it goes above its equals.
      MarkNode(node);
      space_.SetLayerPriority(node, *priority);
      changed = true;
    }
  }

  // 4. Creation.
  bool created = false;
  // A new layer needs a picture or a share and a priority. A new set refuses a picture or a share,
  // and returns 0 quietly when it lacks width, height or priority.
  if (node == nullptr) {
    if (!is_set) {
      if (!has_image && !req.Has(la::kShare)) {
        if (create_option != 0) return Fail(Error(kErrorLayerMissing, {path->path})), -1;
        return 0;
      }
      if (!priority) return Fail(Error(kErrorNoPriority, {path->path})), -1;
      // The shared layer is found before the node is made, so that a
      // missing one leaves nothing behind.
      LayerRecord* shared = nullptr;
      if (req.Has(la::kShare)) {
        Result<ResolvedLayerPath> other = space_.ResolveLayerPath(*req.Text(la::kShare), false);
        if (!other.ok()) return Fail(other.error()), -1;
        shared = RecordOf(space_.FindLayer(other->path, LayerFind::kLayer));
        if (shared == nullptr) return Fail(Error(kErrorNameNotFound, {req.command_name, other->path})), -1;
      }
      Result<LayerNode*> made = space_.CreateLayerNode(path->path, false, *priority);
      if (!made.ok()) return Fail(made.error()), -1;
      node = *made;
      if (shared != nullptr)
        space_.ShareLayerRecord(node, shared);
      else
        space_.CreateLayerRecord(node);
    } else {
      if (has_image || req.Has(la::kShare)) return Fail(Error(kErrorSetWithImage)), -1;
      if (!req.Has(la::kWidth) || !req.Has(la::kHeight) || !priority) return 0;
      const int64_t w = req.Num(la::kWidth)->value;
      const int64_t h = req.Num(la::kHeight)->value;
      // Both sides must lie in 0..INT32_MAX; outside that range the failure is reported through
      // ReportAllocFailure as an image too wide.
      if (w < 0 || h < 0 || w > std::numeric_limits<int32_t>::max() ||
          h > std::numeric_limits<int32_t>::max()) {
        core::ReportAllocFailure(errors, Error(core::kErrorImageTooWide, {w, h}));
        return -1;
      }
      if (space_.CreateBlankLayerSet(path->path, static_cast<int32_t>(w), static_cast<int32_t>(h),
                                     *priority) == nullptr)
        return -1;
      // After creation the set's node is fetched again by its path.
      node = space_.FindLayer(path->path, LayerFind::kSet);
    }
    created = true;
    changed = true;
  }
  LayerRecord* rec = RecordOf(node);
  // Without a record, or for a node with no parent, nothing else applies; only texture mode 1 then
  // shows an error box and fails.
  if (rec == nullptr || node->parent() == nullptr) {
    if (const auto& t = req.Num(la::kTextureMode); t && t->value == 1) {
      errors.MessageBox("Error", sjis::FromUtf8("CG_TEX エラー."));
      return -1;
    }
    return 0;
  }

  // 5. The picture.
  if (has_image) {
    // An existing set given a picture fails here; a new one has already failed during creation.
    if (is_set) return Fail(Error(kErrorSetWithImage)), -1;
    // Marked before loading so the area of the old picture is redrawn; a failed load stops the
    // game, as does having no image loader.
    MarkLayerArea(node);
    if (images_ == nullptr || images_->LoadLayerImage(*rec, *req.Text(la::kImage)) != 0) {
      errors.StopGame();
      return -1;
    }
    changed = true;
  }

  // 6. Alpha from another layer's blue channel.
  if (const auto& from = req.Text(la::kAlphaFrom); from && !from->empty()) {
    Result<ResolvedLayerPath> other = space_.ResolveLayerPath(*from, false);
    if (!other.ok()) return Fail(other.error()), -1;
    // A name that resolves to no layer record is passed over without an error, and nothing in this
    // step changes.
    if (const LayerRecord* src = RecordOf(space_.FindLayer(other->path, LayerFind::kLayer))) {
      if (src->width != rec->width || src->height != rec->height) {
        errors.MessageBox("", sjis::FromUtf8("レイヤ画像とマスクレイヤ画像のサイズが異なります。"));
        errors.StopGame();
        return -1;
      }
      if (HasImage(*rec) && HasImage(*src)) {
        const size_t n = static_cast<size_t>(rec->width) * static_cast<size_t>(rec->height);
        uint8_t* d = rec->pixels.data();
        const uint8_t* s = src->pixels.data();
        // Byte 0 of each source pixel becomes byte 3 (alpha) of the same pixel here; the sizes
        // were checked equal above, so both buffers hold n pixels. has_alpha is set even when
        // either side has no picture.
        for (size_t i = 0; i < n; ++i) d[i * 4 + 3] = s[i * 4];
        MarkPixelsChanged(*rec);
      }
      rec->has_alpha = 1;
      changed = true;
    }
  }

  // 7. Mask name, with its number.
  if (const auto& mask = req.Text(la::kMask)) {
    std::string name = *mask;
    // The number is appended after a dot, so mask "m" with number 3 becomes "m.3", and is then
    // capped like other names.
    if (const auto& n = req.Num(la::kMaskNumber)) name += "." + std::to_string(n->value);
    name = Capped(std::move(name));
    if (name != rec->mask_name) {
      rec->mask_name = std::move(name);
      changed = true;
    }
  }

  // 8.-9. Visibility and opacity: the area is marked before a change.
  if (const auto& v = req.Num(la::kVisible)) {
    const uint8_t visible = static_cast<uint8_t>(v->value);
    if (visible != rec->visible) {
      // Marked before the change so the area the node covered is redrawn; step 16 marks it again
      // afterwards.
      MarkNode(node);
      rec->visible = visible;
      changed = true;
    }
  }
  if (const auto& v = req.Num(la::kOpacity)) {
    const int64_t alpha = ApplyOperatorClamped(rec->alpha, v->op, v->value, 0, 256);
    if (alpha != rec->alpha) {
      MarkNode(node);
      rec->alpha = static_cast<int16_t>(alpha);
      changed = true;
    }
  }

  // 10. Position: x, x * 100, y, y * 100, in this order.
  auto move_to = [&](int64_t& pos, int64_t& pos100, int64_t new_pos, int64_t new_pos100) {
    // Only a change of the whole-pixel position marks the old area here; a change in hundredths
    // alone still sets changed, and step 16 then marks the node.
    if (new_pos != pos) MarkNode(node);
    changed = changed || new_pos != pos || new_pos100 != pos100;
    pos = new_pos;
    pos100 = new_pos100;
  };
  if (const auto& v = req.Num(la::kX)) {
    const int64_t x = ApplyOperator(rec->x, v->op, v->value);
    // x also sets x_x100 = x * 100 (wrapping), and x100 sets x = x100 / 100, truncated toward
    // zero, so -150 gives x = -1. A request with both applies x100 last, on the x_x100 that x has
    // just set: x 5 with x100 plus 50 ends at 550 and x = 5.
    move_to(rec->x, rec->x_x100, x, ApplyOperator(x, kOpMultiply, 100));
  }
  if (const auto& v = req.Num(la::kX100)) {
    const int64_t x100 = ApplyOperator(rec->x_x100, v->op, v->value);
    move_to(rec->x, rec->x_x100, x100 / 100, x100);
  }
  if (const auto& v = req.Num(la::kY)) {
    const int64_t y = ApplyOperator(rec->y, v->op, v->value);
    move_to(rec->y, rec->y_x100, y, ApplyOperator(y, kOpMultiply, 100));
  }
  if (const auto& v = req.Num(la::kY100)) {
    const int64_t y100 = ApplyOperator(rec->y_x100, v->op, v->value);
    move_to(rec->y, rec->y_x100, y100 / 100, y100);
  }

  // 11. Tone and saturation (the tinted copy is made again).
  if (const auto& v = req.Num(la::kTone)) {
    // Tone is kept in 0..kToneMax and saturation in 0..256.
    if (Change(rec->tone, ApplyOperatorClamped(rec->tone, v->op, v->value, 0, kToneMax))) {
      rec->tint_stamp = 0;
      changed = true;
    }
  }
  if (const auto& v = req.Num(la::kSaturation)) {
    if (Change(rec->saturation, ApplyOperatorClamped(rec->saturation, v->op, v->value, 0, 256))) {
      rec->tint_stamp = 0;
      changed = true;
    }
  }

  // 12. A set's new size: a fresh cleared picture, composed again at once.
  if (is_set && !created && (req.Has(la::kWidth) || req.Has(la::kHeight))) {
    // The area the set drew before is marked first.
    MarkParents(node);
    const int64_t w = req.Has(la::kWidth) ? req.Num(la::kWidth)->value : rec->width;
    const int64_t h = req.Has(la::kHeight) ? req.Num(la::kHeight)->value : rec->height;
    if (w < 0 || h < 0 || w > std::numeric_limits<int32_t>::max() ||
        h > std::numeric_limits<int32_t>::max()) {
      core::ReportAllocFailure(errors, Error(core::kErrorImageTooWide, {w, h}));
      return -1;
    }
    // With a zero side the new size is stored but no picture is made, and nothing is damaged or
    // composed.
    if (w > 0 && h > 0) {
      // The old picture goes: a refused size leaves the set without one
      // (and with its old size, which nothing draws without pixels).
      rec->tinted_pixels.Reset();
      MarkPixelsChanged(*rec);
      if (!core::AllocPixels(errors, rec->pixels, static_cast<int32_t>(w), static_cast<int32_t>(h))) {
        rec->display_pixels = nullptr;
        return -1;
      }
      rec->display_pixels = rec->pixels.data();
    }
    rec->width = rec->base_width = static_cast<int32_t>(w);
    rec->height = rec->base_height = static_cast<int32_t>(h);
    if (w > 0 && h > 0) {
      rec->damage_present = 1;
      rec->resized = 1;
      rec->damage_rect = Rect{0, 0, w - 1, h - 1};
      MarkParents(node);
      if (compositor_ != nullptr) compositor_->ComposeWholeSet(node);
    }
    changed = true;
  }

  // 13. A layer's size: with a picture, the picture is placed top left on
  // an opaque black one of that size; without one, only marked.
  if (!is_set && (req.Has(la::kWidth) || req.Has(la::kHeight))) {
    // Only with a picture does a size change anything. The early check already required both sides
    // in that case, so both values exist here. Sides that are not positive leave the loaded
    // picture as it is.
    if (has_image) {
      const int64_t w = req.Num(la::kWidth)->value;
      const int64_t h = req.Num(la::kHeight)->value;
      if (w > std::numeric_limits<int32_t>::max() || h > std::numeric_limits<int32_t>::max()) {
        core::ReportAllocFailure(errors, Error(core::kErrorImageTooWide, {w, h}));
        return -1;
      }
      if (w > 0 && h > 0) {
        core::PixelBuffer fresh;
        if (!core::AllocPixels(errors, fresh, static_cast<int32_t>(w), static_cast<int32_t>(h))) return -1;
        const size_t fw = static_cast<size_t>(w);
        const size_t fh = static_cast<size_t>(h);
        // Every pixel starts as kOpaqueBlack, then the overlap with the old picture is copied row
        // by row into the top left. A 100x50 picture resized to 80x60 keeps its left 80 columns
        // and gains 10 black rows.
        for (size_t i = 0; i < fw * fh; ++i) std::memcpy(fresh.data() + i * 4, &kOpaqueBlack, 4);
        if (HasImage(*rec)) {
          const size_t cw = std::min(fw, static_cast<size_t>(rec->width));
          const size_t ch = std::min(fh, static_cast<size_t>(rec->height));
          for (size_t y = 0; y < ch; ++y)
            std::memcpy(fresh.data() + y * fw * 4,
                        rec->pixels.data() + y * static_cast<size_t>(rec->width) * 4, cw * 4);
        }
        ReplacePicture(*rec, std::move(fresh), static_cast<int32_t>(w), static_cast<int32_t>(h));
      }
    }
    changed = true;
  }

  // 14. Mask level and softness, blend mode.
  if (const auto& v = req.Num(la::kMaskLevel))
    changed |= Change(rec->mask_level, ApplyOperatorClamped(rec->mask_level, v->op, v->value, 0, 256));
  // Softness and blend mode take the request's value as given, without an operator.
  if (const auto& v = req.Num(la::kMaskSoftness)) changed |= Change(rec->mask_softness, v->value);
  if (const auto& v = req.Num(la::kBlend)) changed |= Change(rec->blend_mode, v->value);

  // 15. The values of the GPU path: kept and copied with the layer; with no
  // GPU path here, texture mode and refresh have nothing to drive.
  if (const auto& v = req.Num(la::kScreenLayer)) {
    // A nonzero value designates this node's path; zero clears the designation, whichever layer
    // held it.
    std::string designated = v->value != 0 ? path->path : std::string();
    changed |= designated != screen_layer_path_;
    screen_layer_path_ = std::move(designated);
  }
  auto gpu_value = [&](int id, int64_t& field) {
    if (const auto& v = req.Num(id)) changed |= Change(field, ApplyOperator(field, v->op, v->value));
  };
  gpu_value(la::kScaleX, rec->scale_x);
  gpu_value(la::kScaleY, rec->scale_y);
  auto angle = [&](int id, float& field) {
    if (const auto& v = req.Num(id)) {
      // Angles pass through AngleValue, so the operator works on the integer part: an angle of 1.5
      // with add 0 becomes 1.0 and counts as changed.
      const float a = static_cast<float>(ApplyOperator(AngleValue(field), v->op, v->value));
      changed |= a != field;
      field = a;
    }
  };
  angle(la::kAngle1, rec->angle1);
  angle(la::kAngle2, rec->angle2);
  angle(la::kAngle3, rec->angle3);
  gpu_value(la::kPivotX, rec->pivot_x100);
  gpu_value(la::kPivotY, rec->pivot_y100);
  gpu_value(la::kGpuParam1, rec->gpu_param1);
  gpu_value(la::kGpuParam2, rec->gpu_param2);
  gpu_value(la::kGpuParam3, rec->gpu_param3);
  if (const auto& effect = req.Text(la::kEffect)) {
    std::string name = Capped(*effect);
    changed |= name != rec->effect_name;
    rec->effect_name = std::move(name);
  }
  if (const auto& v = req.Num(la::kGpuLevel))
    changed |= Change(rec->gpu_level, ApplyOperatorClamped(rec->gpu_level, v->op, v->value, 0, 256));
  // The switch is kept at 0 or 1, and the level in 0..256.
  if (const auto& v = req.Num(la::kGpuSwitch))
    changed |= Change(rec->gpu_switch, ApplyOperatorClamped(rec->gpu_switch, v->op, v->value, 0, 1));
  gpu_value(la::kOffsetX, rec->offset_x);
  gpu_value(la::kOffsetY, rec->offset_y);

  // 16. Whatever changed is drawn again.
  if (changed) {
    // Any change flags a redraw for the GPU path and marks the node's current area, completing the
    // before-and-after marking.
    gpu_redraw_.store(true);
    MarkNode(node);
  }
  return 0;
}

// --- Layer information --------------------------------------------------------

int64_t LayerCommands::AnswerWindowPoint(const LayerNode* node, const LayerRecord& r, int query,
                                         const LayerInfoRequest& req) {
  // The query's own value picks window 1..3, which is probe index 0..2. The point defaults to that
  // view's mouse position. Without a probe, without a view for that window, or with the point off
  // its screen, the answer is -1.
  const int64_t w = req.Value(query);
  if (w < 1 || w > 3 || !window_probe_) return -1;
  const std::optional<WindowView> view = window_probe_(static_cast<int>(w - 1));
  if (!view) return -1;
  const int64_t px = req.Has(li::kPointX) ? req.Value(li::kPointX) : view->mouse_x;
  const int64_t py = req.Has(li::kPointY) ? req.Value(li::kPointY) : view->mouse_y;
  if (px < 0 || py < 0 || px >= view->screen_width || py >= view->screen_height) return -1;
  // The layer's place on the screen: its position and its sets' below the
  // root. Positions are script values; the sum is exact in 128 bits.
  __int128 ax = 0, ay = 0;
  // Adds the positions of the node and of each ancestor that has a parent, so the root's position
  // is left out.
  for (const LayerNode* n = node; n != nullptr && n->parent() != nullptr; n = n->parent()) {
    if (const LayerRecord* nr = RecordOf(n)) {
      ax += nr->x;
      ay += nr->y;
    }
  }
  const __int128 lx = px - ax;
  const __int128 ly = py - ay;
  // With no picture, or a point outside it, the answer is -1; otherwise the colour query takes the
  // pixel's low 24 bits and the alpha query its top 8 bits.
  if (!HasImage(r) || lx < 0 || ly < 0 || lx >= r.width || ly >= r.height) return -1;
  const uint32_t v = ReadPixel(r, static_cast<int64_t>(lx), static_cast<int64_t>(ly));
  if (query == li::kWindowColour) return v & 0xFFFFFF;
  if (query == li::kWindowAlpha) return v >> 24;
  return v;
}

// Answers the first requested field in kOrder and ignores the rest. Returns 0 with a cleared
// answer when the layer does not exist, and returns -1 only for a failed path or a colour query
// missing a coordinate.
int LayerCommands::LayerInfo(const LayerInfoRequest& req, LayerInfoAnswer* answer) {
  *answer = LayerInfoAnswer();
  Result<ResolvedLayerPath> path = space_.ResolveLayerPath(LayerCommandName(req.name, req.number), false);
  if (!path.ok()) return Fail(path.error()), -1;
  const LayerNode* node = space_.FindLayer(path->path, path->is_set ? LayerFind::kSet : LayerFind::kLayer);
  const LayerRecord* r = RecordOf(node);
  if (r == nullptr) return 0;  // the variable is cleared

  auto number = [&](int64_t v) {
    answer->kind = LayerInfoAnswer::Kind::kNumber;
    answer->number = v;
    return 0;
  };
  const bool is_set = node->is_group();
  const int children = node->child_count();
  // Child k counted from the top (the last drawn is the first).
  auto child_from_top = [&](int64_t k) -> const LayerNode* {
    if (k < 1 || k > children) return nullptr;
    return node->ChildAt(children - static_cast<int>(k) + 1);
  };

  // Some entries are also inputs: kOffsetX and kOffsetY are the tags of kFindChild, which comes
  // first, and kIndex, kPointX and kPointY are read as parameters. An entry that does not apply,
  // such as a child question on a layer or a missing child, continues to the next entry.
  static constexpr int kOrder[] = {
      li::kExists,       li::kVisible,     li::kOpacity,     li::kMaskLevel,  li::kMask,
      li::kMaskSoftness, li::kX,           li::kY,           li::kPriority,   li::kBlend,
      li::kWidth,        li::kHeight,      li::kScaleX,      li::kScaleY,     li::kGpuParam1,
      li::kGpuParam2,    li::kGpuParam3,   li::kTextureMode, li::kFindChild,  li::kOffsetX,
      li::kOffsetY,      li::kChildCount,  li::kChildName,   li::kChildIsSet, li::kWindowColour,
      li::kWindowAlpha,  li::kWindowPixel, li::kColour,      li::kBounds};
  for (int id : kOrder) {
    if (!req.Has(id)) continue;
    switch (id) {
      case li::kExists:
        return number(1);
      case li::kVisible:
        return number(r->visible);
      case li::kOpacity:
        return number(r->alpha);
      case li::kMaskLevel:
        return number(r->mask_level);
      case li::kMask:
        answer->kind = LayerInfoAnswer::Kind::kText;
        answer->text = r->mask_name;
        return 0;
      case li::kMaskSoftness:
        return number(r->mask_softness);
      case li::kX:
        return number(r->x);
      case li::kY:
        return number(r->y);
      case li::kPriority:
        return number(node->order());
      case li::kBlend:
        return number(r->blend_mode);
      case li::kWidth:
        return number(r->width);
      case li::kHeight:
        return number(r->height);
      case li::kScaleX:
        return number(r->scale_x);
      case li::kScaleY:
        return number(r->scale_y);
      case li::kGpuParam1:
        return number(r->gpu_param1);
      case li::kGpuParam2:
        return number(r->gpu_param2);
      case li::kGpuParam3:
        return number(r->gpu_param3);
      case li::kTextureMode:
        return number(r->texture_mode);
      case li::kFindChild: {
        // continue here continues the loop over kOrder, not the switch.
        if (!is_set) continue;  // a question for sets only
        if (!req.Has(li::kOffsetX)) return number(0);
        const int64_t tag_x = req.Value(li::kOffsetX);
        const bool with_y = req.Has(li::kOffsetY);
        const int64_t tag_y = req.Value(li::kOffsetY);
        // From the k-th child from the top downward, one step at a time.
        int64_t k = std::max<int64_t>(req.Value(li::kIndex), 1);
        for (const LayerNode* c = child_from_top(k); c != nullptr; c = c->prev(), ++k) {
          const LayerRecord* cr = RecordOf(c);
          if (cr != nullptr && cr->offset_x == tag_x && (!with_y || cr->offset_y == tag_y)) return number(k);
        }
        return number(0);
      }
      case li::kOffsetX:
        return number(r->offset_x);
      case li::kOffsetY:
        return number(r->offset_y);
      case li::kChildCount:
        if (!is_set) continue;
        return number(children);
      case li::kChildName:
      case li::kChildIsSet: {
        if (!is_set) continue;
        const LayerNode* child = child_from_top(req.Value(li::kIndex));
        if (child == nullptr) continue;  // on to the point queries
        if (id == li::kChildIsSet) return number(child->is_group() ? 1 : 0);
        answer->kind = LayerInfoAnswer::Kind::kText;
        answer->text = child->name();
        return 0;
      }
      case li::kWindowColour:
      case li::kWindowAlpha:
      case li::kWindowPixel:
        return number(AnswerWindowPoint(node, *r, id, req));
      case li::kColour: {
        if (!req.Has(li::kPointX) || !req.Has(li::kPointY))
          return Fail(Error(kErrorPointNeedsBoth, {req.command_name, req.offset_x_name})), -1;
        const int64_t x = req.Value(li::kPointX);
        const int64_t y = req.Value(li::kPointY);
        // Answers the pixel's low 24 bits, or -1 for a point off the picture or a layer with no
        // picture.
        if (!HasImage(*r) || x < 0 || y < 0 || x >= r->width || y >= r->height) return number(-1);
        return number(ReadPixel(*r, x, y) & 0xFFFFFF);
      }
      case li::kBounds: {
        // kPointX picks the side (1 top, 2 bottom, 3 left, 4 right, anything else gives 0), and
        // kPointY is the threshold that a pixel's alpha byte must exceed. The scan covers every
        // pixel, and the answer is -1 when none counts. For a 4x3 picture whose only counting
        // pixel is (2, 1), top and bottom are 1, and left and right are 2.
        const int64_t side = req.Value(li::kPointX);
        if (side < 1 || side > 4) return number(0);
        const int64_t threshold = req.Value(li::kPointY);
        if (!HasImage(*r)) return number(-1);
        int64_t top = -1, bottom = -1, left = -1, right = -1;
        for (int32_t y = 0; y < r->height; ++y) {
          const uint8_t* row = r->pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(r->width) * 4;
          for (int32_t x = 0; x < r->width; ++x) {
            if (row[static_cast<size_t>(x) * 4 + 3] <= threshold) continue;
            if (top < 0) top = y;
            bottom = y;
            if (left < 0 || x < left) left = x;
            if (x > right) right = x;
          }
        }
        if (top < 0) return number(-1);
        return number(side == 1 ? top : side == 2 ? bottom : side == 3 ? left : right);
      }
      default:
        break;
    }
  }
  // None of the requested fields produced an answer, so the answer is the number 0.
  return number(0);
}

}  // namespace kr::graphics
