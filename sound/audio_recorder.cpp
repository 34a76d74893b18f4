/*
 * Records mixed output as a 16-bit stereo PCM WAV through a FileReplacement. Open writes a header
 * with a data size of zero, Write appends samples converted to little-endian, and Finish rewrites
 * the header with the final size, then closes and commits the file. Any failed write sets failed_,
 * after which Write does nothing and Finish returns false.
 */
#include "sound/audio_recorder.h"

#include <cstdio>

#include "sound/wav_format.h"

namespace kr::sound {
namespace {

// The largest data size for which the size plus 36 still fits in 32 bits; Write drops a batch that
// would pass it.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

}  // namespace

bool AudioRecorder::Open(const std::filesystem::path& path, int rate) {
  file_ = std::make_unique<FileReplacement>(path);
  rate_ = rate;
  data_bytes_ = 0;
  failed_ = false;
  std::FILE* f = file_->Open();
  if (f == nullptr) {
    file_.reset();
    return false;
  }
  // The header is written again with the final sizes by Finish.
  const auto header = PcmWavHeader(2, rate, 16, 0);
  if (std::fwrite(header.data(), 1, header.size(), f) != header.size()) failed_ = true;
  return true;
}

void AudioRecorder::Write(const int16_t* frames, size_t count) {
  if (!file_ || failed_ || count == 0) return;
  // Each stereo frame is two 16-bit samples, 4 bytes.
  const uint64_t bytes = uint64_t{count} * 4;
  if (data_bytes_ + bytes > kMaxDataBytes) {
    failed_ = true;
    return;
  }
  // Little-endian samples, whatever the machine.
  uint8_t buffer[4096];
  size_t done = 0;
  while (done < count * 2) {
    // At most 2048 samples per pass, which fill the 4096-byte buffer.
    const size_t n = std::min<size_t>(sizeof buffer / 2, count * 2 - done);
    for (size_t i = 0; i < n; ++i) {
      const auto v = static_cast<uint16_t>(frames[done + i]);
      buffer[2 * i] = static_cast<uint8_t>(v & 0xFF);
      buffer[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    if (std::fwrite(buffer, 1, n * 2, file_->file()) != n * 2) {
      failed_ = true;
      return;
    }
    done += n;
  }
  data_bytes_ += bytes;
}

bool AudioRecorder::Finish() {
  if (!file_) return false;
  std::FILE* f = file_->file();
  const auto header = PcmWavHeader(2, rate_, 16, static_cast<uint32_t>(data_bytes_));
  bool ok = !failed_ && std::fseek(f, 0, SEEK_SET) == 0 &&
            std::fwrite(header.data(), 1, header.size(), f) == header.size();
  ok = file_->Close() && ok;
  // Commit runs only when every earlier step succeeded, so a failed recording is not renamed into
  // place.
  ok = ok && file_->Commit();
  file_.reset();
  return ok;
}

}  // namespace kr::sound
