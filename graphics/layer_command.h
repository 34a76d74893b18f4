// The layer command (code 1), which creates layers and layer sets and sets
// every property of a layer record, and the layer-information command
// (code 4), which reads one property or pixel back. The handlers parse the
// arguments into a request; LayerCommands carries it out, so tests drive it
// without a script.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "graphics/layer_tree.h"

namespace kr::graphics {

class Compositor;
class LayerImages;

// Engine errors of the two commands.
inline constexpr int32_t kErrorMissingParent = 100230;
inline constexpr int32_t kErrorNoPriority = 100240;
inline constexpr int32_t kErrorSizeWithImage = 100243;
inline constexpr int32_t kErrorLayerMissing = 101230;
inline constexpr int32_t kErrorNameNotFound = 101250;
inline constexpr int32_t kErrorSetWithImage = 101280;
inline constexpr int32_t kErrorPointNeedsBoth = 101295;

// Assignment operators that numeric arguments carry.
inline constexpr uint8_t kOpSet = 0;
inline constexpr uint8_t kOpAdd = 1;
inline constexpr uint8_t kOpSubtract = 2;
inline constexpr uint8_t kOpMultiply = 3;
inline constexpr uint8_t kOpDivide = 4;

// p op v with script arithmetic (64-bit, wrapping); divide truncates, and
// leaves p alone when v is 0.
int64_t ApplyOperator(int64_t p, uint8_t op, int64_t v);
// The same, kept within lo..hi: a sum or product that leaves the range
// stops at its end (set included, so a value no argument check limited
// cannot leave it either); divide by 0 leaves p.
int64_t ApplyOperatorClamped(int64_t p, uint8_t op, int64_t v, int64_t lo, int64_t hi);
// Priorities: set and add as given; subtract, multiply and divide raise a
// result below 1 to 1; divide by 0 leaves p.
int64_t ApplyPriorityOperator(int64_t p, uint8_t op, int64_t v);

// Argument ids of the layer command.
namespace layer_arg {
inline constexpr int kName = 0, kNumber = 1, kVisible = 2, kOpacity = 3, kX = 4, kY = 5, kPriority = 6,
                     kSaturation = 7, kTone = 8, kWidth = 9, kHeight = 10, kTextureReuse = 24,
                     kTextureMode = 25, kScreenLayer = 26, kGpuRefresh = 27, kX100 = 28, kY100 = 29,
                     kScaleX = 30, kScaleY = 31, kAngle1 = 32, kAngle2 = 33, kAngle3 = 34, kPivotX = 35,
                     kPivotY = 36, kGpuParam1 = 37, kGpuParam2 = 38, kGpuParam3 = 39, kEffect = 43,
                     kGpuLevel = 44, kGpuSwitch = 45, kImage = 46, kShare = 47, kAlphaFrom = 48,
                     kMaskLevel = 50, kMask = 51, kMaskNumber = 52, kMaskSoftness = 53, kBlend = 54,
                     kOffsetX = 56, kOffsetY = 57;
inline constexpr int kCount = 58;
}  // namespace layer_arg

struct NumberArgument {
  int64_t value = 0;
  uint8_t op = kOpSet;
};

// One layer command: the arguments the script gave, by id.
struct LayerRequest {
  std::string name;
  std::optional<int64_t> number;
  std::array<std::optional<NumberArgument>, layer_arg::kCount> numbers;
  std::array<std::optional<std::string>, layer_arg::kCount> texts;
  std::string command_name = "layer";  // for reports that name the command

  bool Has(int id) const {
    return numbers[static_cast<size_t>(id)].has_value() || texts[static_cast<size_t>(id)].has_value();
  }
  const std::optional<NumberArgument>& Num(int id) const { return numbers[static_cast<size_t>(id)]; }
  const std::optional<std::string>& Text(int id) const { return texts[static_cast<size_t>(id)]; }
  LayerRequest& Set(int id, int64_t value, uint8_t op = kOpSet) {
    numbers[static_cast<size_t>(id)] = NumberArgument{value, op};
    return *this;
  }
  LayerRequest& SetText(int id, std::string text) {
    texts[static_cast<size_t>(id)] = std::move(text);
    return *this;
  }
};

// Argument ids of the layer-information command.
namespace layer_info_arg {
inline constexpr int kName = 0, kNumber = 1, kExists = 2, kVisible = 3, kOpacity = 4, kX = 5, kY = 6,
                     kPriority = 7, kMaskLevel = 9, kMask = 10, kMaskSoftness = 11, kBlend = 12, kWidth = 13,
                     kHeight = 14, kScaleX = 15, kScaleY = 16, kGpuParam1 = 17, kGpuParam2 = 18,
                     kGpuParam3 = 19, kTextureMode = 20, kWindowColour = 21, kWindowAlpha = 22,
                     kWindowPixel = 23, kOffsetX = 24, kOffsetY = 25, kColour = 26, kBounds = 27,
                     kFindChild = 28, kChildCount = 29, kChildName = 30, kChildIsSet = 31, kIndex = 32,
                     kOut = 33, kPointX = 34, kPointY = 35;
inline constexpr int kCount = 36;
}  // namespace layer_info_arg

struct LayerInfoRequest {
  std::string name;
  std::optional<int64_t> number;
  std::array<std::optional<int64_t>, layer_info_arg::kCount> values;  // the numeric ids given
  std::string command_name = "layer_info";
  std::string offset_x_name = "offset_x";  // the name of id 24, for error 101295

  bool Has(int id) const { return values[static_cast<size_t>(id)].has_value(); }
  int64_t Value(int id) const { return values[static_cast<size_t>(id)].value_or(0); }
  LayerInfoRequest& Set(int id, int64_t value) {
    values[static_cast<size_t>(id)] = value;
    return *this;
  }
};

struct LayerInfoAnswer {
  enum class Kind { kClear, kNumber, kText };
  Kind kind = Kind::kClear;  // kClear: no such layer; the variable is cleared by its type
  int64_t number = 0;
  std::string text;
};

// What the window-point queries need of a window: its screen size and the
// mouse position in game pixels. Nullopt when the window does not exist.
struct WindowView {
  int32_t screen_width = 0, screen_height = 0;
  int32_t mouse_x = 0, mouse_y = 0;
};
using WindowProbe = std::function<std::optional<WindowView>(int window)>;

class LayerCommands {
 public:
  // `images` loads pictures (null: an image argument fails); `compositor`
  // recomposes a resized set (may be null).
  LayerCommands(LayerSpace& space, LayerImages* images, Compositor* compositor);

  void SetWindowProbe(WindowProbe probe) { window_probe_ = std::move(probe); }

  // The layer command. `create_option` is the option byte of command 1
  // (command-enable command): 1 reports a missing layer without picture,
  // 0 ignores it. 0, or -1 after a report.
  int Layer(const LayerRequest& request, uint8_t create_option = 1);

  // The layer-information command: the first query given, in the
  // command's order. 0 with *answer, or -1 after a report.
  int LayerInfo(const LayerInfoRequest& request, LayerInfoAnswer* answer);

  // The layer designated as the GPU path's screen layer (id 26), found by
  // its path: the designation goes with the layer.
  LayerNode* screen_layer();
  // Set when a layer command changed something; the GPU path takes it.
  bool TakeGpuRedrawRequest() { return gpu_redraw_.exchange(false); }

 private:
  bool Fail(const Error& error);
  int64_t AnswerWindowPoint(const LayerNode* node, const LayerRecord& r, int query,
                            const LayerInfoRequest& request);

  LayerSpace& space_;
  LayerImages* images_;
  Compositor* compositor_;
  WindowProbe window_probe_;
  std::string screen_layer_path_;
  std::atomic<bool> gpu_redraw_{false};
};

}  // namespace kr::graphics
