#include "sound/ogg_stream.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

namespace kr::sound {

struct OggStream::File {
  OggVorbis_File vf{};
  std::span<const uint8_t> image;
  int64_t read_position = 0;  // of the callbacks in the image
};

namespace {

// The callbacks read the image like a file: read copies what is asked or
// what is left, seek moves within (or to the end of) the image.
size_t ReadCallback(void* out, size_t size, size_t count, void* source) {
  auto* f = static_cast<OggStream::File*>(source);
  if (size == 0) return 0;
  const int64_t left = static_cast<int64_t>(f->image.size()) - f->read_position;
  if (left <= 0) return 0;
  const size_t want = std::min<uint64_t>(static_cast<uint64_t>(size) * count, static_cast<uint64_t>(left));
  std::memcpy(out, f->image.data() + f->read_position, want);
  f->read_position += static_cast<int64_t>(want);
  return want / size;
}

int SeekCallback(void* source, ogg_int64_t offset, int whence) {
  auto* f = static_cast<OggStream::File*>(source);
  int64_t to;
  switch (whence) {
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = f->read_position + offset; break;
    case SEEK_END: to = static_cast<int64_t>(f->image.size()) + offset; break;
    default: return -1;
  }
  if (to < 0) return -1;
  f->read_position = to;
  return 0;
}

int CloseCallback(void*) { return 0; }

long TellCallback(void* source) { return static_cast<long>(static_cast<OggStream::File*>(source)->read_position); }

}  // namespace

OggStream::OggStream() : file_(std::make_unique<File>()) {}

OggStream::~OggStream() { Close(); }

bool OggStream::Open(std::span<const uint8_t> image) {
  Close();
  file_->image = image;
  file_->read_position = 0;
  const ov_callbacks callbacks{ReadCallback, SeekCallback, CloseCallback, TellCallback};
  if (ov_open_callbacks(file_.get(), &file_->vf, nullptr, 0, callbacks) != 0) return false;
  open_ = true;
  return true;
}

void OggStream::Close() {
  if (open_) ov_clear(&file_->vf);
  open_ = false;
}

bool OggStream::Seekable() { return open_ && ov_seekable(&file_->vf) != 0; }

int64_t OggStream::Streams() { return open_ ? ov_streams(&file_->vf) : 0; }

bool OggStream::Info(int* channels, long* rate) {
  const vorbis_info* info = open_ ? ov_info(&file_->vf, -1) : nullptr;
  if (!info) return false;
  *channels = info->channels;
  *rate = info->rate;
  return true;
}

double OggStream::TimeTotal() { return open_ ? ov_time_total(&file_->vf, -1) : -1.0; }

bool OggStream::TimeSeek(double seconds) { return open_ && ov_time_seek(&file_->vf, seconds) == 0; }

bool OggStream::PcmSeek(int64_t sample) { return open_ && ov_pcm_seek(&file_->vf, sample) == 0; }

int64_t OggStream::PcmTell() { return open_ ? ov_pcm_tell(&file_->vf) : -1; }

long OggStream::Read(uint8_t* out, int bytes) {
  if (!open_) return -1;
  // A hole (a damaged or missing page) is stepped over: decoding goes on
  // after it. A file that is nothing but holes gives up after a while.
  constexpr int kMaxHoles = 64;
  long got = OV_HOLE;
  for (int holes = 0; got == OV_HOLE && holes < kMaxHoles; ++holes) {
    int link = 0;
    got = ov_read(&file_->vf, reinterpret_cast<char*>(out), bytes, /*bigendianp=*/0, /*word=*/2, /*sgned=*/1, &link);
  }
  return got;
}

}  // namespace kr::sound
