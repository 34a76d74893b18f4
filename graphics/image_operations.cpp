// The operations of the image-operation command: which pixels each reads,
// where its result goes, the alpha flag it leaves and the areas it marks.
// The pixel work itself is in the picture functions.
#include <algorithm>
#include <cstring>
#include <limits>

#include "base/format.h"
#include "base/sjis.h"
#include "core/error_report.h"
#include "graphics/compose.h"
#include "graphics/damage.h"
#include "graphics/image_command.h"
#include "graphics/image_command_context.h"
#include "graphics/image_copy_ops.h"
#include "graphics/image_filters.h"
#include "graphics/image_scale.h"

namespace kr::graphics {
namespace {

namespace ia = image_arg;

// The filter numbers of the operations that go through FilterRect.
enum Filter : int {
  kFilterBrightness = 1,
  kFilterSoftBlur = 2,
  kFilterRowBlur = 3,
  kFilterColumnBlur = 4,
  kFilterBoxBlur = 5,
  kFilterSoftShadow = 6,
  kFilterBoxShadow = 7,
  kFilterCopyWithProperties = 8,
  kFilterCopy = 9,
  kFilterScatter = 10,
  kFilterMirror = 11,
  kFilterTone = 12,
  kFilterThreshold = 19,
  kFilterMosaic = 20,
  kFilterHorizontalWave = 21,
  kFilterVerticalWave = 22,
  kFilterWave = 23,
  kFilterFill = 24,
  kFilterGradient = 27,
  kFilterNegative = 28,
  kFilterSaturation = 30,
  kFilterFlip = 38,
  kFilterSepia = 39,
  kFilterSwirl = 40,
};

// The filters that change the rectangle of a whole copy of the picture (or
// of the picture itself) instead of making a picture of the rectangle.
bool InPlace(int filter) {
  return filter == kFilterThreshold || filter == kFilterFill || filter == kFilterGradient;
}

// The filters that read the picture while writing another one; the rest
// work on a copy of the rectangle in place.
bool ReadsSource(int filter) {
  return filter == kFilterHorizontalWave || filter == kFilterVerticalWave || filter == kFilterWave ||
         filter == kFilterSwirl;
}

SourceImage View(const LayerRecord& r) { return {r.pixels.data(), r.width, r.height, r.width * 4}; }
TargetImage Target(LayerRecord& r) { return {r.pixels.data(), r.width, r.height, r.width * 4}; }
TargetImage Target(core::PixelBuffer& b, int width, int height) { return {b.data(), width, height, width * 4}; }

// The part of `image` inside the rectangle, as a picture of its own.
SourceImage Part(const SourceImage& image, const PixelRect& r) {
  return {image.row(r.y0) + static_cast<size_t>(r.x0) * 4, r.width(), r.height(), image.stride};
}

// A picture of width x height by the allocation rule, for sizes computed
// from script values of any size. False after the failure was reported.
bool AllocPicture(core::ErrorReporter& errors, core::PixelBuffer& buffer, int64_t width, int64_t height) {
  if (width > core::kMaxImageWidth || width < 0 || height < 0) {
    core::ReportAllocFailure(errors, Error(core::kErrorImageTooWide, {width, height}));
    return false;
  }
  if (height > std::numeric_limits<int32_t>::max()) {
    core::ReportAllocFailure(errors, Error(core::kErrorFileMemory, {std::string(), width, height}));
    return false;
  }
  return core::AllocPixels(errors, buffer, static_cast<int32_t>(width), static_cast<int32_t>(height));
}

// The picture of `source` for an operation that writes into `dest`: the
// record's own pixels, or a copy of them when dest is the same record (a
// layer named twice, or two layers sharing one record), so that nothing is
// read after it was written. False after a failed allocation.
struct Readable {
  core::PixelBuffer copy;
  SourceImage image;
};
bool ReadableFrom(core::ErrorReporter& errors, const LayerRecord& source, const LayerRecord& dest,
                  Readable* out) {
  out->image = {source.pixels.data(), source.width, source.height, source.width * 4};
  if (&source != &dest) return true;
  if (!core::AllocPixels(errors, out->copy, source.width, source.height)) return false;
  std::memcpy(out->copy.data(), source.pixels.data(), ImageBytes(source));
  out->image.pixels = out->copy.data();
  return true;
}

// After a picture changed: the tinted copy goes and the layer is drawn again.
void Changed(LayerNode* node) {
  MarkPixelsChanged(*RecordOf(node));
  MarkLayerArea(node);
}

// An operation's new picture replaces the second layer's picture when there
// is one, else T's (whose old area is marked first).
void PutResult(LayerNode* target, LayerNode* second, core::PixelBuffer picture, int width, int height,
               uint8_t has_alpha) {
  LayerNode* node = second != nullptr ? second : target;
  if (node == target) MarkLayerArea(node);
  LayerRecord& dest = *RecordOf(node);
  ReplacePicture(dest, std::move(picture), width, height);
  dest.has_alpha = has_alpha;
  Changed(node);
}

}  // namespace

const PixelOps& ImageCommands::pixel_ops() const {
  return compositor_ != nullptr ? compositor_->pixel_ops() : GetPixelOps(PixelBuild::kReference);
}

// A uniform choice among the 24 orderings: draws of the C library style
// generator (0..32767) beyond the last whole multiple of 24 are drawn again.
int ImageCommands::PickOrdering() {
  for (;;) {
    int32_t r;
    if (random_) {
      r = random_() & 0x7FFF;
    } else {
      own_random_ = own_random_ * 214013u + 2531011u;
      r = static_cast<int32_t>((own_random_ >> 16) & 0x7FFF);
    }
    if (r < 32760) return r % 24;
  }
}

int ImageCommands::RunOperation(Context& c, int op) {
  switch (op) {
    case ia::kScaleNearest:
    case ia::kScaleBilinear:
    case ia::kScaleBicubic:
    case ia::kScalePooled:
    case ia::kScaleLanczos:
      return Scale(c, op);
    case ia::kRotate:
    case ia::kRotateSmooth:
      return Rotate(c, op);
    case ia::kSaturation:
      return FilterRect(c, kFilterSaturation, 0);
    case ia::kTone:
      return FilterRect(c, kFilterTone, 0);
    case ia::kSepia:
      return FilterRect(c, kFilterSepia, 0);
    case ia::kBrightness:
      return FilterRect(c, kFilterBrightness, 0);
    case ia::kThreshold:
      return FilterRect(c, kFilterThreshold, 0);
    case ia::kFlip:
      return FilterRect(c, kFilterFlip, 0);
    case ia::kMirror:
      return FilterRect(c, kFilterMirror, 0);
    case ia::kMosaic:
      return FilterRect(c, kFilterMosaic, 0);
    case ia::kSoftBlur:
      return FilterRect(c, kFilterSoftBlur, 0);
    case ia::kHBlur:
      return FilterRect(c, kFilterRowBlur, 0);
    case ia::kVBlur:
      return FilterRect(c, kFilterColumnBlur, 0);
    case ia::kBlur:
      return FilterRect(c, kFilterBoxBlur, 0);
    case ia::kSoftShadow:
      return FilterRect(c, kFilterSoftShadow, 0);
    case ia::kBoxShadow:
      return FilterRect(c, kFilterBoxShadow, 0);
    case ia::kScatter:
      return FilterRect(c, kFilterScatter, 0);
    case ia::kHWave:
      return FilterRect(c, kFilterHorizontalWave, 0);
    case ia::kVWave:
      return FilterRect(c, kFilterVerticalWave, 0);
    case ia::kWave:
      return FilterRect(c, kFilterWave, 0);
    case ia::kSwirl:
      return FilterRect(c, kFilterSwirl, 0);
    case ia::kNegative:
      return FilterRect(c, kFilterNegative, 0);
    case ia::kFill:
      return FilterRect(c, kFilterFill, 1);
    case ia::kSetAlpha:
      return FilterRect(c, kFilterFill, 2);
    case ia::kFillAlpha:
      return FilterRect(c, kFilterFill, 3);
    case ia::kAlphaGradient:
      return FilterRect(c, kFilterGradient, 0);
    case ia::kPaste:
    case ia::kPasteScaled:
      return PasteOver(c, op);
    case ia::kCrossFade:
      return CrossFade(c);
    case ia::kKeepDifferent:
    case ia::kKeepEqual:
      return Compare(c, op);
    case ia::kTrim:
      return Trim(c);
    case ia::kCanvas:
      return ResizeCanvas(c);
    case ia::kCopyWithProperties:
      return FilterRect(c, kFilterCopyWithProperties, 0);
    case ia::kCopy:
      return FilterRect(c, kFilterCopy, 0);
    case ia::kSwap:
    case ia::kSwapAll:
      return Swap(c, op);
    case ia::kGpuSprite:
    case ia::kGpuCapture:
      return GpuOperation(c, op);
    default:
      return 0;  // 37: nothing
  }
}

// One filter from `in` into `out` (the same picture for the filters that
// work in place). `rect` is the rectangle of `out` the in-place filters
// change. False when a temporary picture could not be had.
bool ImageCommands::ApplyFilter(Context& c, int filter, int form, const TargetImage& out,
                                const SourceImage& in, const PixelRect& rect, uint8_t* has_alpha) {
  const int32_t v = c.p32();
  const PixelRect whole = WholePicture(out.width, out.height);
  switch (filter) {
    case kFilterBrightness:
      Brightness(out, v);
      return true;
    case kFilterSoftBlur:
      return SoftBlur(out, v, *has_alpha != 0);
    case kFilterRowBlur:
      return BoxBlur(out, v, BlurAxes::kRows, *has_alpha != 0);
    case kFilterColumnBlur:
      return BoxBlur(out, v, BlurAxes::kColumns, *has_alpha != 0);
    case kFilterBoxBlur:
      return BoxBlur(out, v, BlurAxes::kBoth, *has_alpha != 0);
    case kFilterSoftShadow:
      return SoftShadow(out, v);
    case kFilterBoxShadow:
      return BoxShadow(out, v);
    case kFilterScatter:
      Scatter(out, whole, v, [this] { return PickOrdering(); });
      return true;
    case kFilterMirror:
      Mirror(out);
      return true;
    case kFilterTone:
      Tone(out, v);
      return true;
    case kFilterThreshold:
      Threshold(out, rect, v);
      return true;
    case kFilterMosaic:
      Mosaic(out, v);
      return true;
    case kFilterHorizontalWave:
      Wave(in, out, WaveKind::kHorizontal, c.p, c.q);
      return true;
    case kFilterVerticalWave:
      Wave(in, out, WaveKind::kVertical, c.p, c.q);
      return true;
    case kFilterWave:
      Wave(in, out, WaveKind::kBoth, c.p, c.q);
      return true;
    case kFilterSwirl:
      return swirl_.Swirl(in, out, c.p);
    case kFilterNegative:
      Negative(out);
      return true;
    case kFilterSaturation:
      Saturation(out, v);
      return true;
    case kFilterFlip:
      Flip(out);
      return true;
    case kFilterSepia:
      Sepia(out);
      return true;
    case kFilterFill: {
      const uint32_t low = static_cast<uint32_t>(c.p);
      if (form == 1) {
        FillRect(out, rect, 0xFF000000u | (low & 0xFFFFFFu));
      } else if (form == 2) {
        SetAlphaRect(out, rect, static_cast<uint8_t>(low));
        *has_alpha = (low & 0xFF) == 255 && rect == whole ? 0 : 1;
      } else {
        FillRect(out, rect, low);
        *has_alpha = low >= 0xFF000000u && rect == whole ? 0 : 1;
      }
      return true;
    }
    case kFilterGradient:
      if (AlphaGradient(out, rect, c.req.Value(ia::kAlphaGradient), c.p, c.q)) *has_alpha = 1;
      return true;
    default:
      return true;  // the copies
  }
}

// Runs a filter over the rectangle and puts the result in place: with a
// second layer the result replaces S2's picture, else T's (the in-place
// filters change T itself). A rectangle smaller than the layer crops it.
int ImageCommands::FilterRect(Context& c, int filter, int form) {
  LayerRecord& t = *c.record;
  core::ErrorReporter& errors = space_.errors();
  if (!HasImage(t)) return 0;  // no picture to work on
  // The rectangle was clamped to the base size; the picture may be smaller
  // (a scale into a larger layer keeps its base size).
  const PixelRect whole = WholePicture(t.width, t.height);
  PixelRect r{static_cast<int>(std::min<int64_t>(c.rect.x0, whole.x1)),
              static_cast<int>(std::min<int64_t>(c.rect.y0, whole.y1)),
              static_cast<int>(std::min<int64_t>(c.rect.x1, whole.x1)),
              static_cast<int>(std::min<int64_t>(c.rect.y1, whole.y1))};
  // The scatter and the mosaic always work on the whole picture.
  if (filter == kFilterScatter || filter == kFilterMosaic) r = whole;
  if (r.empty()) return 0;  // corners given the wrong way round: nothing to do

  LayerNode* second = c.layers[1];
  LayerRecord* s2 = c.second();
  const bool in_place = InPlace(filter);
  const SourceImage picture = View(t);
  uint8_t has_alpha = t.has_alpha;
  // Fills given a value above 1 with a second layer make it see-through
  // first (forms 2 and 3 then decide by their own rule).
  if (filter == kFilterFill && second != nullptr) {
    const int id = form == 1 ? ia::kFill : form == 2 ? ia::kSetAlpha : ia::kFillAlpha;
    if (c.req.Value(id) > 1) has_alpha = 1;
  }

  core::PixelBuffer fresh;
  TargetImage out;
  if (in_place) {
    if (second != nullptr) {
      if (!core::AllocPixels(errors, fresh, t.width, t.height)) return -1;
      out = Target(fresh, t.width, t.height);
      std::memcpy(fresh.data(), t.pixels.data(), ImageBytes(t));
    } else {
      out = Target(t);
    }
  } else {
    if (!core::AllocPixels(errors, fresh, r.width(), r.height())) return -1;
    out = Target(fresh, r.width(), r.height());
    if (!ReadsSource(filter)) CopyRect(picture, r, out);
  }
  if (second == nullptr) MarkLayerArea(c.target);
  if (!ApplyFilter(c, filter, form, out, Part(picture, r), in_place ? r : WholePicture(out.width, out.height),
                   &has_alpha)) {
    core::ReportAllocFailure(errors,
                       Error(core::kErrorFileMemory, {std::string(), int64_t{out.width}, int64_t{out.height}}));
    return -1;
  }

  if (second != nullptr) {
    // The copies of a layer holding an E-mote player take the player along.
    if ((filter == kFilterCopy || filter == kFilterCopyWithProperties) && t.texture_mode == 2 &&
        t.emote_player != nullptr && s2 != &t) {
      s2->emote_player = t.emote_player;
      s2->texture_mode = 2;
      t.emote_player = nullptr;
      t.texture_mode = 1;
    }
    if (filter == kFilterCopyWithProperties) CopyLayerProperties(t, *s2);
    ReplacePicture(*s2, std::move(fresh), out.width, out.height);
    s2->has_alpha = has_alpha;
    Changed(second);
    return 0;
  }
  if (!in_place) ReplacePicture(t, std::move(fresh), out.width, out.height);
  t.has_alpha = has_alpha;
  Changed(c.target);
  return 0;
}

// Scaling (ids 24-28): the source rectangle of T to the output size, into
// S2 (its own pixels when they fit as the rules allow) or replacing T.
int ImageCommands::Scale(Context& c, int op) {
  LayerRecord& t = *c.record;
  core::ErrorReporter& errors = space_.errors();
  const ImageRequest& req = c.req;
  const ImageRect& rect = c.rect;
  const int out_w = static_cast<int>(rect.out_width_100 / 100),
            out_h = static_cast<int>(rect.out_height_100 / 100);
  const ScaleRegion hundredths{rect.x0_100, rect.y0_100, rect.x1_100, rect.y1_100};
  const ScaleRegion pixels{FloorDiv(rect.x0_100, 100), FloorDiv(rect.y0_100, 100), FloorDiv(rect.x1_100, 100),
                           FloorDiv(rect.y1_100, 100)};
  if (op == ia::kScaleLanczos) {
    // Its kernel grows with the reduction: the source is limited.
    const struct {
      int id;
      int64_t first, last;
    } axes[] = {{ia::kX1, pixels.x0, pixels.x1}, {ia::kY1, pixels.y0, pixels.y1}};
    for (const auto& a : axes) {
      const int64_t top = a.first > std::numeric_limits<int64_t>::max() - (kMaxLanczosSourceExtent - 1)
                              ? std::numeric_limits<int64_t>::max()
                              : a.first + kMaxLanczosSourceExtent - 1;
      if (a.last < a.first || a.last > top)
        return Fail(Error(kErrorOutOfRange,
                          {req.command_name, ArgumentName(req, a.id), a.last, a.first, top})),
               -1;
    }
  }
  if (!HasImage(t)) return 0;

  LayerNode* second = c.layers[1];
  LayerRecord* s2 = c.second();
  LayerRecord& dest = s2 != nullptr ? *s2 : t;
  // S2's own pixels take the result when the output has its base size, or
  // is smaller than it and S2 allows that (gpu_switch); never T's own.
  const bool reuse = s2 != nullptr && s2 != &t && s2->pixels.bytes() >= core::PixelBufferBytes(out_w, out_h) &&
                     ((out_w == s2->base_width && out_h == s2->base_height) ||
                      (s2->gpu_switch == 1 && out_w <= s2->base_width && out_h <= s2->base_height));
  core::PixelBuffer fresh;
  TargetImage out;
  if (reuse) {
    out = {s2->pixels.data(), out_w, out_h, out_w * 4};
  } else {
    if (!core::AllocPixels(errors, fresh, out_w, out_h)) return -1;
    out = Target(fresh, out_w, out_h);
  }
  const SourceImage src = View(t);
  bool ok = true;
  switch (op) {
    case ia::kScaleNearest:
      scaler_.Nearest(src, pixels, out);
      break;
    case ia::kScaleBilinear:
      scaler_.Bilinear(src, hundredths, out, true, pool_ != nullptr);
      break;
    case ia::kScaleBicubic:
      ok = ScaleBicubic(src, pixels, out);
      break;
    case ia::kScalePooled:
      ScalePooledBilinear(src, hundredths, out, pool_);
      break;
    default:
      ok = ScaleLanczos2(src, pixels, out);
      break;
  }
  if (!ok) {
    core::ReportAllocFailure(errors, Error(core::kErrorFileMemory, {std::string(), int64_t{out_w}, int64_t{out_h}}));
    return -1;
  }
  const uint8_t has_alpha = t.has_alpha;
  if (second == nullptr) MarkLayerArea(c.target);
  if (reuse) {
    s2->width = out_w;
    s2->height = out_h;
    s2->tinted_pixels.Reset();
    s2->display_pixels = s2->pixels.data();
  } else {
    ReplacePicture(dest, std::move(fresh), out_w, out_h);
  }
  dest.has_alpha = has_alpha;
  Changed(second != nullptr ? second : c.target);
  return 0;
}

// Rotation (ids 29, 30): a new picture of T's size, into S2 or T.
int ImageCommands::Rotate(Context& c, int op) {
  LayerRecord& t = *c.record;
  if (!HasImage(t)) return 0;
  core::PixelBuffer fresh;
  if (!core::AllocPixels(space_.errors(), fresh, t.width, t.height)) return -1;
  const TargetImage out = Target(fresh, t.width, t.height);
  graphics::Rotate(View(t), out, c.p, op == ia::kRotateSmooth);
  const uint8_t has_alpha = NormalisedAngle(c.p) % 180 == 0 ? t.has_alpha : 1;
  PutResult(c.target, c.layers[1], std::move(fresh), out.width, out.height, has_alpha);
  return 0;
}

// Canvas resize (id 41): margins x0 (or the pen position), x1, y0 and y1.
int ImageCommands::ResizeCanvas(Context& c) {
  LayerRecord& t = *c.record;
  if (!HasImage(t)) return 0;
  const ImageRect& r = c.rect;
  const __int128 width = static_cast<__int128>(r.x0) + r.x1 + t.width;
  const __int128 height = static_cast<__int128>(r.y0) + r.y1 + t.height;
  if (width <= 0 || height <= 0) {
    space_.errors().MessageBox("", sjis::FromUtf8(kCanvasSizeMessage));
    return -1;
  }
  const auto clamp = [](__int128 v) {
    return static_cast<int64_t>(std::min<__int128>(v, std::numeric_limits<int64_t>::max()));
  };
  core::PixelBuffer fresh;
  if (!AllocPicture(space_.errors(), fresh, clamp(width), clamp(height))) return -1;
  const TargetImage out = Target(fresh, static_cast<int>(width), static_cast<int>(height));
  CanvasResize(View(t), out, r.x0, r.y0);
  const uint8_t has_alpha = r.x0 > 0 || r.x1 > 0 || r.y0 > 0 || r.y1 > 0 ? 1 : t.has_alpha;
  PutResult(c.target, c.layers[1], std::move(fresh), out.width, out.height, has_alpha);
  return 0;
}

// Trim (id 40): edges P, alpha threshold Q.
int ImageCommands::Trim(Context& c) {
  LayerRecord& t = *c.record;
  if (!HasImage(t)) return 0;
  const PixelRect box = TrimBox(View(t), c.p32() & 15, static_cast<uint8_t>(c.q));
  LayerNode* second = c.layers[1];
  LayerRecord* s2 = c.second();
  if (s2 != nullptr && s2 != &t && s2->width == box.width() && s2->height == box.height() && HasImage(*s2)) {
    CopyRect(View(t), box, Target(*s2));
    s2->has_alpha = t.has_alpha;
    Changed(second);
    return 0;
  }
  if (second == nullptr && box == WholePicture(t.width, t.height)) return 0;  // nothing to trim
  core::PixelBuffer fresh;
  if (!core::AllocPixels(space_.errors(), fresh, box.width(), box.height())) return -1;
  CopyRect(View(t), box, Target(fresh, box.width(), box.height()));
  PutResult(c.target, second, std::move(fresh), box.width(), box.height(), t.has_alpha);
  return 0;
}

// Paste over (ids 34, 35): T onto S2 at (x0 or the pen position, y0).
int ImageCommands::PasteOver(Context& c, int op) {
  LayerRecord& t = *c.record;
  LayerRecord& s2 = *c.second();
  s2.has_alpha = 1;
  if (!HasImage(t) || !HasImage(s2) || t.alpha <= 0) return 0;
  Readable src;
  if (!ReadableFrom(space_.errors(), t, s2, &src)) return -1;
  const Overlap o = PlaceOnto(t.width, t.height, s2.width, s2.height, c.rect.x0, c.rect.y0);
  graphics::PasteOver(Target(s2), src.image, o,
                      op == ia::kPaste ? PasteForm::kOver : PasteForm::kOverDstScaled,
                      std::min<int>(t.alpha, 256), std::clamp<int>(s2.alpha, 0, 256), pixel_ops());
  Changed(c.layers[1]);
  return 0;
}

// Cross-fade (id 36): T and S2 (read at T's offsets) into S3, t = min(P + 1, 256).
int ImageCommands::CrossFade(Context& c) {
  LayerRecord& t = *c.record;
  LayerRecord& s2 = *c.second();
  LayerRecord* s3 = c.third();
  if (s3 == nullptr) return 0;  // nothing to write into
  s3->has_alpha = 1;
  if (!HasImage(t) || !HasImage(s2) || !HasImage(*s3)) return 0;
  Readable a, b;
  if (!ReadableFrom(space_.errors(), t, *s3, &a) || !ReadableFrom(space_.errors(), s2, *s3, &b)) return -1;
  const Overlap o = AlsoInside(PlaceOnto(t.width, t.height, s3->width, s3->height, c.rect.x0, c.rect.y0),
                               s2.width, s2.height);
  const int64_t weight = c.p < 255 ? c.p + 1 : 256;
  CrossFadeInto(Target(*s3), a.image, b.image, o, static_cast<int>(std::max<int64_t>(weight, 0)),
                pixel_ops());
  Changed(c.layers[2]);
  return 0;
}

// Keep differing (id 38) and keep equal (id 39): T compared with S2 at (x, y).
int ImageCommands::Compare(Context& c, int op) {
  LayerRecord& t = *c.record;
  LayerRecord& s2 = *c.second();
  s2.has_alpha = 1;
  if (!HasImage(t) || !HasImage(s2)) return 0;
  Readable src;
  if (!ReadableFrom(space_.errors(), t, s2, &src)) return -1;
  const Overlap o = PlaceOnto(t.width, t.height, s2.width, s2.height, c.rect.x0, c.rect.y0);
  if (op == ia::kKeepDifferent)
    KeepDiffering(Target(s2), src.image, o);
  else
    KeepEqual(Target(s2), src.image, o);
  Changed(c.layers[1]);
  return 0;
}

// Swap (ids 67, 68): the layer swap of the tree, mode 1 or 2. A set and a
// layer cannot change places; nothing happens then.
int ImageCommands::Swap(Context& c, int op) {
  space_.SwapLayers(c.target, c.layers[1], op == ia::kSwap ? 1 : 2);
  return 0;
}

// GPU operations (ids 69, 70). Without a second layer nothing is done. The
// sprite paste hands T and S2 to the layer-texture builder and asks the GPU
// path to draw everything again; this platform has no builder. The capture
// needs the Direct3D device, which does not exist here: it does nothing.
int ImageCommands::GpuOperation(Context& c, int op) {
  if (!c.has_second() || op == ia::kGpuCapture) return 0;
  if (sprite_builder_ != nullptr) sprite_builder_->BuildSprite(*c.record, *c.second());
  gpu_redraw_ = true;
  return 0;
}

}  // namespace kr::graphics
