// JPEG frame sequences in layers: a script attaches a sequence file to a
// layer and then shows any frame of it by number, a flip-book animation
// without a movie decoder. The whole file stays in memory with the layer
// (unscrambled once when it is attached); only the frame shown is decoded,
// straight into the layer's pixels, on the script thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error_numbers.h"
#include "graphics/layer_record.h"
#include "graphics/layer_tree.h"
#include "movie/movie_environment.h"
#include "movie/sequence_file.h"

namespace kr::movie {

// A sequence file that cannot be read or is damaged is reported as a file
// that cannot be read.
inline constexpr int32_t kErrorSequenceRead = core::kErrorFileUnreadable;

// The sequence a layer record carries.
struct FrameSequence final : graphics::LayerAttachment {
  SequenceTables tables;
  std::vector<uint8_t> file;  // the whole file, its JPEGs unscrambled
};

// Slot 109's arguments by id: 0 layer name, 1 name number, 2 file, 3 frame.
struct SequenceSetRequest {
  std::string layer;
  std::optional<int64_t> number;
  std::optional<std::string> file;
  std::optional<int64_t> frame;
  std::string command_name = "sequence";
};

// Slot 111's selectors: 3 frame count, 4, 5, 6 the header values at 16, 20, 24.
enum class SequenceInfo { kFrameCount = 3, kValue16 = 4, kValue20 = 5, kValue24 = 6 };

class FrameSequences {
 public:
  explicit FrameSequences(const MovieEnvironment& env) : env_(env) {}

  // Sequence set (slot 109): 0, or -1 after a report (101250 missing layer,
  // 104010 a file that cannot be read or is damaged, the picture-size
  // errors when a frame is too large).
  int Set(const SequenceSetRequest& request);
  // Sequence release (slot 110): 0, or -1 (101250).
  int Release(const std::string& layer, std::optional<int64_t> number, const std::string& command_name);
  // Sequence info (slot 111): the selected value, 0 without a sequence;
  // -1 after a report (101250).
  int Info(const std::string& layer, std::optional<int64_t> number, SequenceInfo selector,
           const std::string& command_name, int64_t* value);

 private:
  graphics::LayerNode* FindLayer(const std::string& layer, std::optional<int64_t> number,
                                 const std::string& command_name);
  int ShowFrame(graphics::LayerNode* node, const FrameSequence& sequence, int64_t frame,
                const std::string& file);

  MovieEnvironment env_;
};

}  // namespace kr::movie
