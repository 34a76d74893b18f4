// Pictures into layers: a script's picture name is resolved to a file
// (with the configured image extensions), read through the file layer and
// decoded on the decoder thread, or copied from the preload cache; the
// layer's record then holds the pixels, its size and its alpha flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "graphics/layer_record.h"

namespace kr::platform {
class Clock;
}
namespace kr::resources {
class FileAccess;
class ImageLoader;
}  // namespace kr::resources
namespace kr::core {
class ErrorReporter;
}

namespace kr::graphics {

inline constexpr int32_t kErrorNotAPicture = 100030;  // "対応していない形式のファイルです。"
inline constexpr int32_t kErrorPackOpen = 901040;

class LayerImages {
 public:
  // `clock` may be null (the last-load time then stays 0).
  LayerImages(resources::FileAccess& files, resources::ImageLoader& loader, core::ErrorReporter& errors,
              platform::Clock* clock = nullptr);

  // Loads the picture `name` into the record. An empty name, or one found
  // under none of the configured extensions, gives the blank picture.
  // Returns 0; 1 when the file could not be read (the reader has reported
  // it); -1 on any other failure (a name that is no picture: error 100030;
  // a pack that cannot be opened: error 901040); the record then keeps its
  // previous picture. A picture that does not decode is reported by the
  // decoder and leaves the record without pixels (result 0).
  int32_t LoadLayerImage(LayerRecord& record, std::string_view name);

  // The blank picture: 1 x 1, its pixel 0x00808080 (transparent), no alpha
  // flag. 0, or -1 when the pixels cannot be allocated (then none remain).
  int32_t MakeBlankPicture(LayerRecord& record);

  // Engine milliseconds of the last picture put into a layer.
  uint32_t last_load_time() const { return last_load_time_.load(); }

 private:
  void StampLoad();

  resources::FileAccess& files_;
  resources::ImageLoader& loader_;
  core::ErrorReporter& errors_;
  platform::Clock* clock_;
  std::atomic<uint32_t> last_load_time_{0};
};

}  // namespace kr::graphics
