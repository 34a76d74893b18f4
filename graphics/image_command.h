// The image-operation command (code 2): one picture operation on a layer T,
// chosen by which operation argument the script gives (the first one in the
// engine's order), with up to three further layers, a rectangle of T and
// the generic parameters P (argument 9) and Q (argument 10).
//
// This module is the command's flow: T and the further layers, P and Q, the
// rectangle, the range checks of P, the argument restrictions, the choice of
// the operation and where its result goes (image_operations.cpp). The pixel
// work is done by the picture functions of image_filters.h, image_scale.h,
// image_geometry.h, image_copy_ops.h and scalers.h. The text operations
// (select a text style, 63; draw the text of argument 11 at the rectangle's
// corner, 64) belong to the text subsystem, which the command reaches
// through TextOperations.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "graphics/image_geometry.h"
#include "graphics/layer_tree.h"
#include "graphics/scalers.h"

namespace kr::core {
class WorkerPool;
}

namespace kr::graphics {

class Compositor;
struct PixelOps;

inline constexpr int kImageCommand = 2;

// Engine errors of the command.
inline constexpr int32_t kErrorOutOfRange = 101000;
inline constexpr int32_t kErrorSwapWithRect = 101281;
inline constexpr int32_t kErrorRotateWithRect = 101282;
inline constexpr int32_t kErrorMosaicWithRect = 101283;
inline constexpr int32_t kErrorScatterWithRect = 101284;
inline constexpr int32_t kErrorSetAsOperand = 101291;
inline constexpr int32_t kErrorNoCopyTarget = 101296;
inline constexpr int32_t kErrorNoSwapPartner = 101297;
inline constexpr int32_t kErrorNoPasteTarget = 101298;
// Shown (without a number) when a canvas resize leaves no picture.
inline constexpr char kCanvasSizeMessage[] = "リサイズ後のサイズが不正です。";

// Argument ids of the image-operation command.
namespace image_arg {
inline constexpr int kLayer = 0, kLayer2 = 1, kLayer3 = 2, kLayer4 = 3, kNumber = 4, kNumber2 = 5,
                     kNumber3 = 6, kNumber4 = 7, kP = 9, kQ = 10, kText = 11, kX0 = 12, kY0 = 13, kX1 = 14,
                     kY1 = 15, kOutWidth = 16, kOutHeight = 17, kX0x100 = 18, kY0x100 = 19, kX1x100 = 20,
                     kY1x100 = 21, kOutWidthX100 = 22, kOutHeightX100 = 23, kScaleNearest = 24,
                     kScaleBilinear = 25, kScaleBicubic = 26, kScalePooled = 27, kScaleLanczos = 28,
                     kRotate = 29, kRotateSmooth = 30, kSaturation = 31, kTone = 32, kSepia = 33, kPaste = 34,
                     kPasteScaled = 35, kCrossFade = 36, kNothing = 37, kKeepDifferent = 38, kKeepEqual = 39,
                     kTrim = 40, kCanvas = 41, kBrightness = 42, kThreshold = 43, kFlip = 44, kMirror = 45,
                     kMosaic = 46, kSoftBlur = 47, kHBlur = 48, kVBlur = 49, kBlur = 50, kSoftShadow = 51,
                     kBoxShadow = 52, kScatter = 53, kHWave = 54, kVWave = 55, kWave = 56, kNegative = 57,
                     kFill = 58, kSetAlpha = 59, kFillAlpha = 60, kAlphaGradient = 61, kSwirl = 62,
                     kTextStyle = 63, kDrawText = 64, kCopyWithProperties = 65, kCopy = 66, kSwap = 67,
                     kSwapAll = 68, kGpuSprite = 69, kGpuCapture = 70;
inline constexpr int kCount = 71;
}  // namespace image_arg

// What the command needs of the text subsystem.
class TextOperations {
 public:
  virtual ~TextOperations() = default;
  // Makes style `style` (0..7) the current text style.
  virtual void SelectTextStyle(int style) = 0;
  // Draws the Shift-JIS `text` into `target`'s picture with the current
  // style, the first character's cell at (x, y); p selects plain (0),
  // outlined (1..10) or shadowed (above 10) drawing. *pen_x gets the pen
  // position after the text. False after a failure was reported.
  virtual bool DrawTextLine(LayerRecord& target, std::string_view text, int64_t x, int64_t y, int64_t p,
                            int64_t* pen_x) = 0;
};

// One image-operation command: the arguments the script gave.
struct ImageRequest {
  std::array<std::optional<std::string>, 4> layers;              // ids 0..3
  std::array<std::optional<int64_t>, 4> numbers;                 // ids 4..7
  std::array<std::optional<int64_t>, image_arg::kCount> values;  // numeric ids 12..70 given
  std::string text;                                              // id 11
  bool has_p = false, has_q = false;
  // P and Q are raw expressions, evaluated when the command comes to them
  // (after T was found). Without an evaluator p_value and q_value are used.
  std::function<bool(int id, int64_t* out)> evaluate;
  int64_t p_value = 0, q_value = 0;
  std::string command_name = "image";
  // The script's name of an argument, for reports; null gives the id.
  std::function<std::string(int id)> argument_name;

  bool Has(int id) const { return values[static_cast<size_t>(id)].has_value(); }
  int64_t Value(int id, int64_t otherwise = 0) const {
    return values[static_cast<size_t>(id)].value_or(otherwise);
  }
  ImageRequest& Set(int id, int64_t value) {
    values[static_cast<size_t>(id)] = value;
    return *this;
  }
};

// The rectangle of T an operation works on (inclusive corners), and the
// output size, plain and in hundredths.
struct ImageRect {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int64_t x0_100 = 0, y0_100 = 0, x1_100 = 0, y1_100 = 0;
  int64_t out_width = 0, out_height = 0;
  int64_t out_width_100 = 0, out_height_100 = 0;
};

// What the GPU sprite paste (id 69) hands to the GPU path's layer-texture
// builder: T's picture with S2's size, pivot and texture set. This platform
// composes every layer in memory and has no builder.
class SpriteTextureBuilder {
 public:
  virtual ~SpriteTextureBuilder() = default;
  // False after the builder reported a failure.
  virtual bool BuildSprite(LayerRecord& source, LayerRecord& sprite) = 0;
};

class ImageCommands {
 public:
  // `compositor` recomposes a set that is the target and gives the row
  // routines of the run (both may be absent: then nothing is recomposed and
  // the reference routines are used).
  ImageCommands(LayerSpace& space, Compositor* compositor);
  ~ImageCommands();

  // The text subsystem; without one, ids 63 and 64 do nothing.
  void SetTextOperations(TextOperations* text) { text_ = text; }
  // The image worker pool: nearest-neighbour (job 11) and pooled bilinear
  // (job 41) scaling run their row bands on it. May be null.
  void SetWorkerPool(core::WorkerPool* pool);
  // The C library style generator (0..32767 per call) the pixel scatter
  // draws its orderings from; without one a generator of its own is used.
  void SetRandomSource(std::function<int32_t()> random) { random_ = std::move(random); }
  // The GPU path's texture builder for id 69; none on this platform.
  void SetSpriteBuilder(SpriteTextureBuilder* builder) { sprite_builder_ = builder; }
  // Set by the GPU sprite paste; the GPU path takes it.
  bool TakeGpuRedrawRequest() { return std::exchange(gpu_redraw_, false); }

  // The command. 0, or -1 after a report.
  int Image(const ImageRequest& request);

  // The operation that a request performs: the first operation argument
  // given in the engine's order, or -1 for none.
  static int SelectOperation(const ImageRequest& request);

 private:
  struct Context;
  int Dispatch(Context& c, int op);
  int DrawText(Context& c);
  bool Fail(const Error& error);
  std::string ArgumentName(const ImageRequest& request, int id) const;

  // The operations (image_operations.cpp); each returns 0, or -1 after a
  // report, and changes nothing when it fails.
  int RunOperation(Context& c, int op);
  int FilterRect(Context& c, int filter, int form);
  bool ApplyFilter(Context& c, int filter, int form, const TargetImage& out, const SourceImage& in,
                   const PixelRect& rect, uint8_t* has_alpha);
  int Scale(Context& c, int op);
  int Rotate(Context& c, int op);
  int ResizeCanvas(Context& c);
  int Trim(Context& c);
  int PasteOver(Context& c, int op);
  int CrossFade(Context& c);
  int Compare(Context& c, int op);
  int Swap(Context& c, int op);
  int GpuOperation(Context& c, int op);
  const PixelOps& pixel_ops() const;
  int PickOrdering();

  LayerSpace& space_;
  Compositor* compositor_;
  TextOperations* text_ = nullptr;
  core::WorkerPool* pool_ = nullptr;
  Scaler scaler_;
  SwirlTables swirl_;
  std::function<int32_t()> random_;
  uint32_t own_random_ = 1;
  SpriteTextureBuilder* sprite_builder_ = nullptr;
  bool gpu_redraw_ = false;
};

}  // namespace kr::graphics
