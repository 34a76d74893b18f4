#include "graphics/layer_image.h"

#include <cstring>
#include <string>
#include <utility>

#include "core/error_report.h"
#include "platform/clock.h"
#include "resources/file_access.h"
#include "resources/image_loader.h"

namespace kr::graphics {
namespace {

bool IsPictureKind(uint8_t kind) {
  switch (kind) {
    case resources::kKindBmp:
    case resources::kKindPng:
    case resources::kKindJpg:
    case resources::kKindGif:
    case resources::kKindPsd:
    case resources::kKindKcg:
    case resources::kKindPsb:
    case resources::kKindWebp:
      return true;
    default:
      return false;
  }
}

// How a script name is searched. Names without an extension, or with one
// of the picture extensions the file layer completes, get the configured
// extension order. A name that ends in ".psd" or ".kcg", or in a sound
// extension, is looked up as it stands, so that such a file is found and
// decoded (or refused as no picture) instead of becoming the blank picture.
resources::ResourceClass SearchClassOf(std::string_view name) {
  switch (resources::KindFromExtension(name)) {
    case resources::kKindPsd:
    case resources::kKindKcg:
    case resources::kKindWav:
    case resources::kKindOgg:
      return resources::ResourceClass::kAny;
    default:
      return resources::ResourceClass::kImage;
  }
}

}  // namespace

LayerImages::LayerImages(resources::FileAccess& files, resources::ImageLoader& loader,
                         core::ErrorReporter& errors, platform::Clock* clock)
    : files_(files), loader_(loader), errors_(errors), clock_(clock) {}

void LayerImages::StampLoad() {
  if (clock_ != nullptr) last_load_time_.store(clock_->NowMs());
}

int32_t LayerImages::MakeBlankPicture(LayerRecord& record) {
  record.decoding = 0;
  record.has_alpha = 0;
  record.width = record.height = 1;
  record.base_width = record.base_height = 1;
  if (!core::AllocPixels(errors_, record.pixels, 1, 1)) {
    record.display_pixels = nullptr;
    return -1;
  }
  record.display_pixels = record.pixels.data();
  const uint32_t transparent = resources::kTransparentPixel;
  std::memcpy(record.pixels.data(), &transparent, 4);
  record.tinted_pixels.Reset();
  MarkPixelsChanged(record);
  StampLoad();
  return 0;
}

int32_t LayerImages::LoadLayerImage(LayerRecord& record, std::string_view name) {
  if (name.empty()) return MakeBlankPicture(record);
  const resources::ResourceClass search_class = SearchClassOf(name);
  // A cached picture that the preload thread replaced between the search
  // and the copy is searched for once more (then found in its file).
  for (int attempt = 0; attempt < 2; ++attempt) {
    resources::FileRecord file;
    std::string found;
    const int32_t resolved = files_.ResolveResource(file, &found, name, search_class);
    if (resolved < 0) {
      errors_.Report(Error(kErrorPackOpen, {std::string(name)}), false, true);
      return -1;
    }
    if (resolved == 1) {
      // The game gets the blank picture as it expects; its maker learns of the typo.
      errors_.WarnMissingFile("picture", name);
      return MakeBlankPicture(record);
    }

    record.has_alpha = 0;
    if (!IsPictureKind(file.kind)) {
      errors_.Report(Error(kErrorNotAPicture, {std::string(name), found}), false, true);
      return -1;
    }

    resources::Picture picture;
    switch (file.source) {
      case resources::FileSource::kFolder:
      case resources::FileSource::kPack:
      case resources::FileSource::kCompilerMemory:
        if (files_.FileLoad(file, found, true, false) != 0) return 1;
        // The decoder reports its own failures; the load goes on with
        // whatever it left (a picture without pixels after a failure).
        record.decoding = 1;
        (void)loader_.DecodeImage(found, file, picture, file.kind);
        record.decoding = 0;
        break;
      case resources::FileSource::kPreloadCache: {
        const int32_t read = loader_.ReadCachedImage(file, picture, found);
        if (read == resources::kCacheEntryGone && attempt == 0) continue;
        if (read != 0) return 1;
        break;
      }
      default:
        return 1;
    }

    if (picture.pixels) {
      ReplacePicture(record, std::move(picture.pixels), picture.width, picture.height);
    } else {
      // No picture came out: the layer keeps a size of 1 x 1 and draws nothing.
      record.tinted_pixels.Reset();
      record.pixels.Reset();
      record.display_pixels = nullptr;
      record.width = record.height = 1;
      record.base_width = record.base_height = 1;
      MarkPixelsChanged(record);
    }
    record.has_alpha = picture.has_alpha;
    StampLoad();
    return 0;
  }
  return 1;
}

}  // namespace kr::graphics
