/*
 * Implements the m_ and w_ decoder calls over libtheora and libvorbis, with each handle holding
 * its own OggReader on the caller's bytes. Loading reads the stream's headers, checks the picture
 * or sound limits, and counts frames or samples in a second pass over the file. Video decoding
 * moves forward from the last decoded frame and converts only the requested frame, as libtheora
 * hands over its stripes; an earlier index starts over from the first frame. Serial numbers on
 * Video tell whether the rows already hold the decoder's current picture.
 */
#include "movie/theora_lib.h"

#include <theora/theoradec.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kr::movie::theoralib {

struct Video {
  int32_t reverse = 0;
  const void* data = nullptr;
  ReadCallback read = nullptr;
  SizeCallback size = nullptr;
  void* frame = nullptr;
  RowCallback row = nullptr;
  std::unique_ptr<OggReader> reader;
  th_info info{};
  th_comment comment{};
  th_setup_info* setup = nullptr;
  th_dec_ctx* decoder = nullptr;
  bool loaded = false;
  // Counted by m_load; Restart skips this many packets again after each rewind.
  int header_packets = 0;
  int32_t total = 0;
  int32_t decoded = -1;  // the last frame handed to libtheora
  // The decoder's picture changes with every frame that is not a repeat;
  // the rows hold the picture of converted_serial.
  int64_t picture_serial = 0;
  // Equals picture_serial only once the rows hold that picture. It starts at -1, below any
  // picture_serial.
  int64_t converted_serial = -1;
  bool converting = false;  // the stripe callback writes rows
  int32_t rows_written = 0;
  YCbCrMatrix matrix;
  YCbCrRowFunc convert = nullptr;
  ChromaLayout layout = ChromaLayout::k420;
  int32_t width = 0, height = 0, pic_x = 0, pic_y = 0;

  Video() {
    th_info_init(&info);
    th_comment_init(&comment);
  }
  ~Video() {
    if (decoder != nullptr) th_decode_free(decoder);
    if (setup != nullptr) th_setup_free(setup);
    th_comment_clear(&comment);
    th_info_clear(&info);
  }
};

struct Audio {
  std::unique_ptr<OggReader> reader;
  vorbis_info info{};
  vorbis_comment comment{};
  vorbis_dsp_state dsp{};
  vorbis_block block{};
  // Each flag is set only after its init succeeds, so the destructor clears just what was set up,
  // even after a failed w_load.
  bool dsp_ready = false, block_ready = false;
  bool loaded = false;
  int64_t handed_out = 0;
  int64_t total = 0;

  Audio() {
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
  }
  ~Audio() {
    if (block_ready) vorbis_block_clear(&block);
    if (dsp_ready) vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
  }
};

namespace {

// Only reached with the three formats AcceptableSize lets through, so the default case stands for
// 4:2:0.
ChromaLayout LayoutOf(th_pixel_fmt f) {
  switch (f) {
    case TH_PF_422:
      return ChromaLayout::k422;
    case TH_PF_444:
      return ChromaLayout::k444;
    default:
      return ChromaLayout::k420;
  }
}

// Both colour spaces Theora defines (Rec. 470M and 470BG) use the Rec. 601
// weights and video range; a stream that leaves its colour space open is
// read the same way, as players generally do.
YCbCrMatrix MatrixOf(const th_info&) { return MakeYCbCrMatrix(kRec601, false); }

// The checks before libtheora allocates anything for the stream.
bool AcceptableSize(const th_info& i) {
  if (i.pic_width == 0 || i.pic_height == 0) return false;
  if (i.pic_width > static_cast<uint32_t>(kMaxSide) || i.pic_height > static_cast<uint32_t>(kMaxSide))
    return false;
  if (i.frame_width > static_cast<uint32_t>(kMaxSide) || i.frame_height > static_cast<uint32_t>(kMaxSide))
    return false;
  // The product is taken in 64 bits. Both sides at 8192 make 67108864 pixels, which is above
  // kMaxPixels (33554432), so such a frame is refused.
  if (int64_t{i.frame_width} * i.frame_height > kMaxPixels) return false;
  // The visible picture has to lie inside the coded frame, because ConvertRows reads from pic_x
  // and pic_y without further bounds.
  if (i.pic_x + i.pic_width > i.frame_width || i.pic_y + i.pic_height > i.frame_height) return false;
  return i.pixel_fmt == TH_PF_420 || i.pixel_fmt == TH_PF_422 || i.pixel_fmt == TH_PF_444;
}

// Frame rows [first, end) of a decoded picture (top row 0, padding
// included) into the rows the engine gives out.
void ConvertRows(Video* v, const th_ycbcr_buffer buf, int first, int end) {
  // Clamps to the picture's rows and drops padding rows: for pic_y 8 and height 480, only rows 8
  // to 487 are converted.
  first = std::max(first, v->pic_y);
  end = std::min(end, v->pic_y + v->height);
  const bool sub_x = v->layout != ChromaLayout::k444;
  const bool sub_y = v->layout == ChromaLayout::k420;
  // With halved chroma the picture's left edge falls at pic_x / 2 in the Cb and Cr planes; an odd
  // pic_x is passed to the converter as a half-sample shift.
  const int cx = sub_x ? v->pic_x >> 1 : v->pic_x;
  for (int r = first; r < end; ++r) {
    const int picture_row = r - v->pic_y;
    // Without reverse the rows go out bottom first: with height 480, picture row 0 lands in engine
    // row 479.
    uint8_t* out = v->row(v->frame, v->reverse ? picture_row : v->height - 1 - picture_row);
    // Rows the callback declines are skipped and not counted, so m_decodeframe then sees fewer
    // than height rows written.
    if (out == nullptr) continue;
    const int cr_row = sub_y ? r >> 1 : r;
    const uint8_t* y = buf[0].data + static_cast<ptrdiff_t>(r) * buf[0].stride + v->pic_x;
    const uint8_t* cb = buf[1].data + static_cast<ptrdiff_t>(cr_row) * buf[1].stride + cx;
    const uint8_t* cr = buf[2].data + static_cast<ptrdiff_t>(cr_row) * buf[2].stride + cx;
    v->convert(v->matrix, v->layout, y, cb, cr, sub_x && (v->pic_x & 1) != 0, out, v->width);
    ++v->rows_written;
  }
}

// libtheora hands the frame over in stripes as it finishes them (bottom
// stripe first); the target frame is converted while it is in the cache.
void OnStripe(void* context, th_ycbcr_buffer buf, int yfrag0, int yfrag_end) {
  auto* v = static_cast<Video*>(context);
  // Stripe bounds come in 8-row fragment units, so fragments 2 to 4 are frame rows 16 to 32.
  if (v->converting) ConvertRows(v, buf, yfrag0 * 8, yfrag_end * 8);
}

bool StartDecoder(Video* v) {
  // A restart replaces the old decoder, so no reference pictures carry over from before.
  if (v->decoder != nullptr) th_decode_free(v->decoder);
  v->decoder = th_decode_alloc(&v->info, v->setup);
  if (v->decoder == nullptr) return false;
  th_stripe_callback cb{v, OnStripe};
  // The stripe callback gets v as its context, so the decoder writes through this Video for as
  // long as it lives.
  th_decode_ctl(v->decoder, TH_DECCTL_SET_STRIPE_CB, &cb, sizeof(cb));
  return true;
}

// Back to the first frame: the stream from its start, past its headers.
bool Restart(Video* v) {
  v->reader->Rewind();
  ogg_packet p;
  for (int i = 0; i < v->header_packets; ++i)
    if (!v->reader->NextPacket(&p)) return false;
  v->decoded = -1;
  // Bumping the serial marks the rows as stale, so the next decode converts again even if it lands
  // on the picture shown before.
  ++v->picture_serial;
  return StartDecoder(v);
}

// Theora header packets set the top bit of their first byte. A zero-length packet counts as data,
// so it takes up a frame index.
bool IsDataPacket(const ogg_packet& p) { return p.bytes == 0 || (p.packet[0] & 0x80) == 0; }

int32_t CountFrames(const void* data, ReadCallback read, SizeCallback size) {
  int32_t frames = 0;
  ScanPackets(data, read, size, OggCodec::kTheora, [&](const ogg_packet& p) {
    // The count saturates at INT32_MAX instead of overflowing.
    if (IsDataPacket(p) && frames < INT32_MAX) ++frames;
  });
  return frames;
}

}  // namespace

Video* m_create() { return new Video(); }

void m_setvrevers(Video* video, int32_t reverse) {
  if (video != nullptr) video->reverse = reverse;
}

int32_t m_load(Video* v, const void* data, ReadCallback read, SizeCallback size, void* frame, RowCallback row,
               FrameSizeCallback frame_size, int32_t) {
  // A handle loads only once: a reader already in place, whether from a success or a failure,
  // makes this return 0.
  if (v == nullptr || v->reader != nullptr || read == nullptr || size == nullptr) return 0;
  v->data = data;
  v->read = read;
  v->size = size;
  v->frame = frame;
  v->row = row;
  v->reader = std::make_unique<OggReader>(data, read, size);
  if (!v->reader->Open(OggCodec::kTheora)) return 0;
  // The three headers; the first data packet ends them.
  ogg_packet p;
  // th_decode_headerin returns a positive value for each header, 0 at the first data packet and a
  // negative value on error. The data packet it consumed is read again once Restart rewinds.
  int r = 1;
  while (r > 0) {
    if (!v->reader->NextPacket(&p)) {
      // Headers without a single frame: a movie of no frames.
      r = v->header_packets >= 3 && v->setup != nullptr ? 0 : -1;
      break;
    }
    r = th_decode_headerin(&v->info, &v->comment, &v->setup, &p);
    if (r > 0) ++v->header_packets;
  }
  // The limits are checked before Restart allocates the decoder.
  if (r < 0 || !AcceptableSize(v->info)) return 0;
  v->width = static_cast<int32_t>(v->info.pic_width);
  v->height = static_cast<int32_t>(v->info.pic_height);
  v->pic_x = static_cast<int32_t>(v->info.pic_x);
  v->pic_y = static_cast<int32_t>(v->info.pic_y);
  v->layout = LayoutOf(v->info.pixel_fmt);
  v->matrix = MatrixOf(v->info);
  v->convert = BestYCbCrRow();
  if (frame_size != nullptr) frame_size(frame, v->width, v->height);
  // Frames are counted on a separate reader, so v->reader keeps its place.
  v->total = CountFrames(data, read, size);
  if (!Restart(v)) return 0;
  v->loaded = true;
  return 1;
}

int32_t m_totalframe(Video* v) { return v != nullptr && v->loaded ? v->total : 0; }

int32_t m_nowframe(Video* v) { return v != nullptr ? v->decoded : -1; }

int32_t m_decodeframe(Video* v, int32_t index) {
  // Asking for the frame decoded last returns 0 without writing, and so does an index outside 0 to
  // total-1.
  if (v == nullptr || !v->loaded || v->row == nullptr || index < 0 || index >= v->total ||
      index == v->decoded)
    return 0;
  // Only forward decoding is possible, so an earlier index has to start again from the first
  // frame.
  if (index < v->decoded && !Restart(v)) return 0;
  ogg_packet p;
  while (v->decoded < index) {
    do {
      if (!v->reader->NextPacket(&p)) return 0;  // the file ends before the frame
    } while (!IsDataPacket(p));
    const bool target = v->decoded + 1 == index;
    // Only the requested frame is converted during decoding; the frames before it are only
    // decoded.
    v->converting = target;
    v->rows_written = 0;
    ogg_int64_t granule = 0;
    const int r = th_decode_packetin(v->decoder, &p, &granule);
    v->converting = false;
    ++v->decoded;
    // A repeat moves the frame index forward but keeps picture_serial, so the rows may already
    // hold that picture.
    if (r == TH_DUPFRAME) continue;  // the same picture again
    ++v->picture_serial;
    // A frame decoded whole while converting went out in its stripes.
    if (r == 0 && target && v->rows_written == v->height) v->converted_serial = v->picture_serial;
  }
  // Example: frame 6 was decoded without conversion and frame 7 repeats it, so the serials differ
  // and the picture is fetched and converted whole here. Had frame 7 repeated a picture already
  // shown, the serials would match and 0 would be returned, because rows_written stayed 0.
  if (v->converted_serial != v->picture_serial) {
    // A repeated or damaged frame: the rows get the decoder's picture.
    th_ycbcr_buffer buf;
    if (th_decode_ycbcr_out(v->decoder, buf) != 0) return 0;
    v->rows_written = 0;
    ConvertRows(v, buf, 0, v->pic_y + v->height);
    v->converted_serial = v->picture_serial;
  }
  return v->rows_written > 0 ? 1 : 0;
}

bool m_info(Video* v, VideoInfo* info) {
  if (v == nullptr || !v->loaded || info == nullptr) return false;
  info->width = v->width;
  info->height = v->height;
  info->fps_numerator = v->info.fps_numerator;
  info->fps_denominator = v->info.fps_denominator;
  info->layout = v->layout;
  info->colour_space = v->info.colorspace;
  return true;
}

void m_free(Video* video) { delete video; }

// --- Sound -----------------------------------------------------------------

namespace {

constexpr int kMaxChannels = 8;
constexpr long kMaxRate = 384000;

int64_t LastGranule(const void* data, ReadCallback read, SizeCallback size) {
  int64_t last = 0;
  ScanPackets(data, read, size, OggCodec::kVorbis,
              [&](const ogg_packet& p) { last = std::max<int64_t>(last, p.granulepos); });
  return last;
}

}  // namespace

Audio* w_create() { return new Audio(); }

int32_t w_load(Audio* a, const void* data, ReadCallback read, SizeCallback size) {
  if (a == nullptr || a->reader != nullptr || read == nullptr || size == nullptr) return 0;
  a->reader = std::make_unique<OggReader>(data, read, size);
  if (!a->reader->Open(OggCodec::kVorbis)) return 0;
  ogg_packet p;
  // Exactly three header packets have to parse, in order, before the limits are checked and the
  // synthesis state is set up.
  for (int i = 0; i < 3; ++i) {
    if (!a->reader->NextPacket(&p)) return 0;
    if (vorbis_synthesis_headerin(&a->info, &a->comment, &p) != 0) return 0;
  }
  // The channel count and rate are bounded before any synthesis state is allocated from them.
  if (a->info.channels < 1 || a->info.channels > kMaxChannels || a->info.rate < 1 || a->info.rate > kMaxRate)
    return 0;
  if (vorbis_synthesis_init(&a->dsp, &a->info) != 0) return 0;
  a->dsp_ready = true;
  if (vorbis_block_init(&a->dsp, &a->block) != 0) return 0;
  a->block_ready = true;
  a->total = LastGranule(data, read, size);
  a->loaded = true;
  return 1;
}

bool w_info(Audio* a, AudioInfo* info) {
  if (a == nullptr || !a->loaded || info == nullptr) return false;
  info->rate = static_cast<int32_t>(a->info.rate);
  info->channels = a->info.channels;
  return true;
}

int32_t w_decodesample(Audio* a, int16_t* out, int32_t frames) {
  if (a == nullptr || !a->loaded || out == nullptr || frames <= 0) return 0;
  const int channels = a->info.channels;
  int32_t written = 0;
  while (written < frames) {
    float** pcm = nullptr;
    // Frames that are already decoded are drained first; the next packet is fed only when none are
    // ready.
    const int ready = vorbis_synthesis_pcmout(&a->dsp, &pcm);
    if (ready > 0) {
      const int take = std::min(ready, frames - written);
      for (int i = 0; i < take; ++i) {
        for (int c = 0; c < channels; ++c) {
          // Samples are clamped to -1..1 and scaled by 32767, so 1.0 gives 32767 and -1.0 gives
          // -32767.
          const float s = std::clamp(pcm[c][i], -1.0f, 1.0f);
          // Output is interleaved: with two channels, the right sample of frame 3 goes to out[7].
          out[static_cast<size_t>(written + i) * channels + c] =
              static_cast<int16_t>(std::lrint(s * 32767.0f));
        }
      }
      // Tells libvorbis how many frames were taken, so the rest stays for the next call.
      vorbis_synthesis_read(&a->dsp, take);
      written += take;
      continue;
    }
    ogg_packet p;
    if (!a->reader->NextPacket(&p)) break;
    // A packet libvorbis cannot synthesise is dropped, and decoding goes on with the next one.
    if (vorbis_synthesis(&a->block, &p) == 0) vorbis_synthesis_blockin(&a->dsp, &a->block);
  }
  a->handed_out += written;
  return written;
}

int64_t w_nowsample(Audio* a) { return a != nullptr ? a->handed_out : 0; }

int64_t w_totalsample(Audio* a) { return a != nullptr ? a->total : 0; }

void w_free(Audio* audio) { delete audio; }

}  // namespace kr::movie::theoralib
