/*
 * Carries out the image-operation command. Image resolves the target T, recomposing a set so it
 * works on its own picture, then resolves or creates the further layers and evaluates P and Q. It
 * fills the rectangle with defaults and hundredths and clamps it to T's base size unless a
 * geometric argument is given. SelectOperation picks the first operation argument present in
 * kOperationOrder. Dispatch checks P's range and the operation's argument restrictions before
 * handing over to DrawText or RunOperation. DrawText may call Dispatch again for an operation
 * given with the text.
 */
#include "graphics/image_command.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/error_report.h"
#include "graphics/compose.h"
#include "graphics/damage.h"
#include "graphics/image_command_context.h"
#include "graphics/image_scale.h"
#include "graphics/layer_commands.h"

namespace kr::graphics {
namespace {

namespace ia = image_arg;

// The operation arguments in the order the command looks for them: the
// first one given is performed.
constexpr std::array<int, 47> kOperationOrder = {
    ia::kScaleNearest,  ia::kScaleBilinear, ia::kScaleBicubic,
    ia::kScalePooled,   ia::kScaleLanczos,  ia::kRotate,
    ia::kRotateSmooth,  ia::kSaturation,    ia::kTone,
    ia::kSepia,         ia::kBrightness,    ia::kThreshold,
    ia::kFlip,          ia::kMirror,        ia::kMosaic,
    ia::kSoftBlur,      ia::kHBlur,         ia::kVBlur,
    ia::kBlur,          ia::kSoftShadow,    ia::kBoxShadow,
    ia::kScatter,       ia::kHWave,         ia::kVWave,
    ia::kWave,          ia::kSwirl,         ia::kNegative,
    ia::kFill,          ia::kSetAlpha,      ia::kFillAlpha,
    ia::kAlphaGradient, ia::kTextStyle,     ia::kDrawText,
    ia::kPaste,         ia::kPasteScaled,   ia::kCrossFade,
    ia::kNothing,       ia::kKeepDifferent, ia::kKeepEqual,
    ia::kTrim,          ia::kCanvas,        ia::kCopyWithProperties,
    ia::kCopy,          ia::kSwap,          ia::kSwapAll,
    ia::kGpuSprite,     ia::kGpuCapture,
};

// The operations that may follow drawn text in the same command; they see
// the pen position as x0.
constexpr std::array<int, 8> kAfterText = {ia::kPaste,         ia::kPasteScaled, ia::kCrossFade, ia::kNothing,
                                           ia::kKeepDifferent, ia::kKeepEqual,   ia::kTrim,      ia::kCanvas};

// Inclusive bounds for P, checked in Dispatch against the low 32 bits of P only.
struct Limits {
  int64_t min, max;
};

// The range P must lie in for an operation, when it has one.
std::optional<Limits> PLimits(int op) {
  switch (op) {
    case ia::kSaturation:
    case ia::kBrightness:
    case ia::kThreshold:
    case ia::kMosaic:
    case ia::kSoftBlur:
    case ia::kHBlur:
    case ia::kVBlur:
    case ia::kBlur:
    case ia::kSoftShadow:
    case ia::kBoxShadow:
    case ia::kScatter:
      return Limits{0, 256};
    case ia::kTone:
    case ia::kSepia:
      return Limits{0, 0xFFFFFF};
    case ia::kFlip:
    case ia::kMirror:
    case ia::kNegative:
      return Limits{0, 1};
    case ia::kTrim:
      return Limits{0, 15};
    // An operation missing from this switch accepts any P.
    default:
      return std::nullopt;
  }
}

// The geometric operations: with one of them given the rectangle is not
// clamped to the picture.
bool IsGeometric(int id) {
  // Ids 24..28 are the scalers and 34..39 run from paste to keep-equal, so kNothing counts as
  // geometric while kTrim (40) does not; kCanvas (41) is added on its own.
  return (id >= ia::kScaleNearest && id <= ia::kScaleLanczos) || (id >= ia::kPaste && id <= ia::kKeepEqual) ||
         id == ia::kCanvas;
}

// The product is taken in uint64_t so a huge value wraps modulo 2^64 instead of overflowing as a
// signed number; 12 gives 1200.
int64_t Times100(int64_t v) { return static_cast<int64_t>(static_cast<uint64_t>(v) * 100u); }

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

ImageCommands::ImageCommands(LayerSpace& space, Compositor* compositor)
    : space_(space), compositor_(compositor) {}

ImageCommands::~ImageCommands() = default;

// The scaler gets the pool even when it is null; the pooled bilinear job is registered only with a
// real pool.
void ImageCommands::SetWorkerPool(core::WorkerPool* pool) {
  pool_ = pool;
  scaler_.SetWorkerPool(pool);
  if (pool != nullptr) RegisterPooledBilinearJob(*pool);
}

// A refused operation is reported and changes nothing; the game goes on. Only
// the font failures of drawn text stop the engine (the text system reports
// those itself).
bool ImageCommands::Fail(const Error& error) {
  space_.errors().Report(error, false, true);
  // Always false, so callers report and yield -1 in one statement with the form return Fail(...),
  // -1.
  return false;
}

std::string ImageCommands::ArgumentName(const ImageRequest& request, int id) const {
  // Without a naming function the id is shown in decimal, for example 31 gives "31".
  if (request.argument_name) return request.argument_name(id);
  return std::to_string(id);
}

int ImageCommands::SelectOperation(const ImageRequest& request) {
  // The first match wins: with both fill and paste given, kFill is chosen because it comes earlier
  // in the order.
  for (int op : kOperationOrder)
    if (request.Has(op)) return op;
  return -1;
}

int ImageCommands::Image(const ImageRequest& req) {
  Context c{req};
  // 1. The target: it must exist, a layer or a set.
  if (!req.layers[0].has_value()) return 0;
  Result<ResolvedLayerPath> path =
      space_.ResolveLayerPath(LayerCommandName(*req.layers[0], req.numbers[0]), false);
  if (!path.ok()) return Fail(path.error()), -1;
  c.target = space_.FindLayer(path->path, path->is_set ? LayerFind::kSet : LayerFind::kEither);
  c.record = RecordOf(c.target);
  // A missing record or the root as target also ends the command quietly with 0.
  if (c.record == nullptr || c.target == space_.root()) return 0;
  // A set works on its own composed picture.
  if (c.target->is_group() && c.record->width > 0 && c.record->height > 0) {
    // The whole set is damaged, widened to int64_t before subtracting, so a 640 x 480 set gets (0,
    // 0, 639, 479). ComposeWholeSet then rebuilds its pixels before the operation reads them.
    c.record->damage_rect = Rect{0, 0, int64_t{c.record->width} - 1, int64_t{c.record->height} - 1};
    c.record->damage_present = 1;
    c.record->resized = 1;
    // Without a compositor the set's current pixels are used as they are; a composition failure
    // yields -1 with no further report here.
    if (compositor_ != nullptr && compositor_->ComposeWholeSet(c.target) < 0) return -1;
  }

  // 2. The further layers: never a set; a missing one becomes a plain layer.
  for (size_t k = 1; k < 4; ++k) {
    if (!req.layers[k].has_value()) continue;
    Result<ResolvedLayerPath> other =
        space_.ResolveLayerPath(LayerCommandName(*req.layers[k], req.numbers[k]), false);
    if (!other.ok()) return Fail(other.error()), -1;
    // For a path naming a set the lookup is skipped, because the next line refuses it anyway.
    LayerNode* node = other->is_set ? nullptr : space_.FindLayer(other->path, LayerFind::kEither);
    if (other->is_set || (node != nullptr && node->is_group()))
      return Fail(Error(kErrorSetAsOperand, {other->path})), -1;
    if (node == nullptr) {
      // A further layer that does not exist yet is created with a record, so an operation can
      // write into it.
      Result<LayerNode*> made = space_.CreateLayerNode(other->path, false, 1);
      if (!made.ok()) return Fail(made.error()), -1;
      node = *made;
      space_.CreateLayerRecord(node);
    } else if (RecordOf(node) == nullptr) {
      space_.CreateLayerRecord(node);
    }
    // Each further layer's whole current area is damaged in its ancestors before any operation may
    // change it.
    MarkLayerArea(node);
    c.layers[k] = node;
  }

  // 3. P, Q and the rectangle.
  auto evaluate = [&](int id, bool given, int64_t value, int64_t* out) {
    *out = 0;
    // *out was zeroed first, so an argument that was not given reads as 0.
    if (!given) return true;
    if (!req.evaluate) {
      *out = value;
      return true;
    }
    return req.evaluate(id, out);
  };
  // P is evaluated before Q, and Q is skipped when P fails. An evaluation failure yields -1
  // without a report from this function.
  if (!evaluate(ia::kP, req.has_p, req.p_value, &c.p) || !evaluate(ia::kQ, req.has_q, req.q_value, &c.q))
    return -1;
  // The defaults and the clamping use the base size, not the current width and height.
  const int64_t bw = c.record->base_width, bh = c.record->base_height;
  ImageRect& r = c.rect;
  r.x0 = req.Value(ia::kX0, 0);
  r.y0 = req.Value(ia::kY0, 0);
  r.x1 = req.Value(ia::kX1, bw - 1);
  r.y1 = req.Value(ia::kY1, bh - 1);
  // A given hundredths argument wins over the plain one times 100; x0 = 12 without kX0x100 gives
  // 1200.
  r.x0_100 = req.Has(ia::kX0x100) ? req.Value(ia::kX0x100) : Times100(r.x0);
  r.y0_100 = req.Has(ia::kY0x100) ? req.Value(ia::kY0x100) : Times100(r.y0);
  r.x1_100 = req.Has(ia::kX1x100) ? req.Value(ia::kX1x100) : Times100(r.x1);
  r.y1_100 = req.Has(ia::kY1x100) ? req.Value(ia::kY1x100) : Times100(r.y1);
  r.out_width = req.Value(ia::kOutWidth, 0);
  r.out_height = req.Value(ia::kOutHeight, 0);
  r.out_width_100 = req.Has(ia::kOutWidthX100) ? req.Value(ia::kOutWidthX100) : Times100(r.out_width);
  r.out_height_100 = req.Has(ia::kOutHeightX100) ? req.Value(ia::kOutHeightX100) : Times100(r.out_height);
  bool geometric = false;
  // Any geometric argument that is given leaves the rectangle unclamped, even one that is not the
  // selected operation.
  for (int id = ia::kScaleNearest; id < ia::kCount; ++id)
    geometric = geometric || (IsGeometric(id) && req.Has(id));
  if (!geometric) {
    // The upper bound is at least 0, so an empty picture clamps every corner to 0. With bw = 100,
    // x1 = 150 becomes 99 and x1_100 = 15000 becomes 9900.
    const int64_t xmax = std::max<int64_t>(bw - 1, 0), ymax = std::max<int64_t>(bh - 1, 0);
    r.x0 = Clamp(r.x0, 0, xmax);
    r.y0 = Clamp(r.y0, 0, ymax);
    r.x1 = Clamp(r.x1, 0, xmax);
    r.y1 = Clamp(r.y1, 0, ymax);
    r.x0_100 = Clamp(r.x0_100, 0, xmax * 100);
    r.y0_100 = Clamp(r.y0_100, 0, ymax * 100);
    r.x1_100 = Clamp(r.x1_100, 0, xmax * 100);
    r.y1_100 = Clamp(r.y1_100, 0, ymax * 100);
  }

  // 4. The operation; without one the text style goes back to 0.
  const int op = SelectOperation(req);
  if (op < 0) {
    if (text_ != nullptr) text_->SelectTextStyle(0);
    return 0;
  }
  return Dispatch(c, op);
}

int ImageCommands::Dispatch(Context& c, int op) {
  const ImageRequest& req = c.req;
  // The range of P, then the restrictions of the operation.
  if (std::optional<Limits> limits = PLimits(op)) {
    // The unsigned difference tests min <= P <= max in one comparison. With 0..256, P = -1 gives
    // 0xFFFFFFFF and is refused, while P = 2^32 + 5 passes as 5.
    const uint32_t low = static_cast<uint32_t>(c.p);
    if (low - static_cast<uint32_t>(limits->min) > static_cast<uint32_t>(limits->max - limits->min))
      return Fail(Error(kErrorOutOfRange,
                        {req.command_name, ArgumentName(req, op), c.p, limits->min, limits->max})),
             -1;
  }
  // Only the plain corner arguments count here; the hundredths forms do not trigger these
  // refusals.
  const bool rect_given = req.Has(ia::kX0) || req.Has(ia::kY0) || req.Has(ia::kX1) || req.Has(ia::kY1);
  switch (op) {
    case ia::kRotate:
    case ia::kRotateSmooth:
      if (rect_given) return Fail(Error(kErrorRotateWithRect, {ArgumentName(req, op)})), -1;
      break;
    case ia::kMosaic:
      if (rect_given) return Fail(Error(kErrorMosaicWithRect, {ArgumentName(req, op)})), -1;
      break;
    case ia::kScatter:
      if (rect_given) return Fail(Error(kErrorScatterWithRect, {ArgumentName(req, op)})), -1;
      break;
    case ia::kSwap:
    case ia::kSwapAll:
      if (rect_given) return Fail(Error(kErrorSwapWithRect, {ArgumentName(req, op)})), -1;
      // A swap needs the layer of argument 1; has_second looks at layers[1] only.
      if (!c.has_second()) return Fail(Error(kErrorNoSwapPartner)), -1;
      break;
    case ia::kCopyWithProperties:
    case ia::kCopy:
      if (!c.has_second()) return Fail(Error(kErrorNoCopyTarget)), -1;
      break;
    case ia::kPaste:
    case ia::kPasteScaled:
    case ia::kCrossFade:
    case ia::kKeepDifferent:
    case ia::kKeepEqual:
      if (!c.has_second()) return Fail(Error(kErrorNoPasteTarget)), -1;
      break;
    default:
      break;
  }
  if (op >= ia::kScaleNearest && op <= ia::kScaleLanczos) {
    // The hundredths are truncated toward zero, so 150 gives 1 and passes while 99 or -150 gives 0
    // or -1 and is refused. Without any size argument the width is 0, so scaling is refused. The
    // height uses the width limit as well.
    const int64_t w = c.rect.out_width_100 / 100, h = c.rect.out_height_100 / 100;
    if (w < 1 || w > core::kMaxImageWidth)
      return Fail(Error(kErrorOutOfRange, {req.command_name, ArgumentName(req, ia::kOutWidth), w, int64_t{1},
                                           int64_t{core::kMaxImageWidth}})),
             -1;
    if (h < 1 || h > core::kMaxImageWidth)
      return Fail(Error(kErrorOutOfRange, {req.command_name, ArgumentName(req, ia::kOutHeight), h, int64_t{1},
                                           int64_t{core::kMaxImageWidth}})),
             -1;
  }

  // Every other operation, kNothing included, goes to RunOperation.
  switch (op) {
    case ia::kTextStyle:
    case ia::kDrawText:
      return DrawText(c);
    default:
      return RunOperation(c, op);
  }
}

int ImageCommands::DrawText(Context& c) {
  const ImageRequest& req = c.req;
  if (req.Has(ia::kTextStyle)) {
    const int64_t style = req.Value(ia::kTextStyle);
    // The argument's own check lets 8 through; there are eight styles.
    if (style < 0 || style > 7)
      return Fail(Error(kErrorOutOfRange, {req.command_name, ArgumentName(req, ia::kTextStyle), style,
                                           int64_t{0}, int64_t{7}})),
             -1;
    // Without a text subsystem a valid style is accepted and has no effect.
    if (text_ != nullptr) text_->SelectTextStyle(static_cast<int>(style));
  }
  if (req.Has(ia::kDrawText) && text_ != nullptr) {
    int64_t pen = c.rect.x0;
    const bool ok = text_->DrawTextLine(*c.record, req.text, c.rect.x0, c.rect.y0, c.p, &pen);
    // The picture is marked changed and its area damaged before the failure check, whether or not
    // drawing succeeded.
    MarkPixelsChanged(*c.record);
    MarkLayerArea(c.target);
    if (!ok) return -1;
    // A following operation starts at the pen. With x0 = 10 and the pen at 74 after the text, a
    // paste starts at x0 = 74; x0_100 keeps its earlier value.
    c.rect.x0 = pen;
  }
  // A paste, comparison, trim or canvas change given with the text follows
  // it, starting at the pen position.
  for (int op : kAfterText)
    if (req.Has(op)) return Dispatch(c, op);
  return 0;
}

}  // namespace kr::graphics
