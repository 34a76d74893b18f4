// --audio-out: the mixed output of a run, written as a 16-bit stereo WAV.
// The samples go to a temporary file beside the target as they are mixed;
// Finish writes the header and renames it into place, so an interrupted run
// leaves no half-written file under the name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/file_replace.h"

namespace kr::sound {

class AudioRecorder {
 public:
  AudioRecorder() = default;
  ~AudioRecorder() = default;
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // False when the file cannot be created.
  bool Open(const std::filesystem::path& path, int rate);
  // Appends frames (interleaved left, right). A WAV file holds at most 4 GB
  // of samples: what comes after that is left out and Finish fails.
  void Write(const int16_t* frames, size_t count);
  // Completes the file; false when anything could not be written.
  bool Finish();

  bool is_open() const { return file_ != nullptr; }
  uint64_t frames_written() const { return data_bytes_ / 4; }

 private:
  std::unique_ptr<FileReplacement> file_;
  int rate_ = 0;
  uint64_t data_bytes_ = 0;
  bool failed_ = false;
};

}  // namespace kr::sound
