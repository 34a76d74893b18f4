/*
 * Encodes frames and optional sound into an in-memory Ogg file with Theora video and Vorbis audio.
 * EncodeMovie first sets up the Theora encoder from the options and writes the header pages of
 * both streams in the order Ogg requires. Then, for each frame, it asks the frame source for BGRA
 * pixels and converts them to Y'CbCr planes through Planes and RgbToYCbCr. It appends that frame's
 * video pages, followed by the sound that belongs up to the frame's end. The encoder and stream
 * structs free their library state in their destructors, so an early return releases whatever was
 * already set up.
 */
#include "movie/movie_encoder.h"

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kr::movie {
namespace {

// Rounds to the nearest integer and clamps to 0..255, so colour results outside the byte range
// saturate instead of wrapping.
uint8_t ToByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// An Ogg page as it lies in the file is its header bytes followed by its body bytes.
void Append(std::vector<uint8_t>& out, const ogg_page& page) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
}

// With flush, every packet still buffered is forced into pages, short ones included; without it,
// only pages the library considers full come out, which keeps data pages large.
void Drain(ogg_stream_state& stream, std::vector<uint8_t>& out, bool flush) {
  ogg_page page;
  while (flush ? ogg_stream_flush(&stream, &page) > 0 : ogg_stream_pageout(&stream, &page) > 0)
    Append(out, page);
}

bool Fail(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
  return false;
}

// The Y'CbCr planes of one frame, chroma averaged over the samples it covers.
class Planes {
 public:
  // Luma covers the whole frame; chroma is halved horizontally for 4:2:2 and 4:2:0 and also
  // vertically for 4:2:0, so a 320x240 frame gets 160x120 chroma planes at 4:2:0.
  Planes(const th_info& info, ChromaLayout layout) : layout_(layout) {
    const int fw = static_cast<int>(info.frame_width), fh = static_cast<int>(info.frame_height);
    const int cw = layout == ChromaLayout::k444 ? fw : fw / 2;
    const int ch = layout == ChromaLayout::k420 ? fh / 2 : fh;
    planes_[0] = {fw, fh, fw, nullptr};
    planes_[1] = {cw, ch, cw, nullptr};
    planes_[2] = {cw, ch, cw, nullptr};
    for (int i = 0; i < 3; ++i) {
      // Luma 16 and chroma 128 are video-range black, and Fill writes only the picture rectangle,
      // so the border around an offset picture stays black.
      data_[i].assign(static_cast<size_t>(planes_[i].stride) * planes_[i].height, i == 0 ? 16 : 128);
      planes_[i].data = data_[i].data();
    }
  }

  // The picture starts at (px, py) inside the frame; with chroma shifts sx and sy, frame pixel
  // (fx, fy) adds to chroma sample (fx >> sx, fy >> sy).
  void Fill(const uint8_t* bgra, int width, int height, int px, int py) {
    const int sx = layout_ == ChromaLayout::k444 ? 0 : 1;
    const int sy = layout_ == ChromaLayout::k420 ? 1 : 0;
    // Cb and Cr planes have the same size, so one count array serves both; sums and counts start
    // at zero on every call.
    std::vector<int> cb_sum(data_[1].size()), cr_sum(data_[2].size()), count(data_[1].size());
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = bgra + (static_cast<size_t>(y) * width + x) * 4;
        uint8_t yy, cb, cr;
        RgbToYCbCr(p[2], p[1], p[0], &yy, &cb, &cr);
        const int fx = x + px, fy = y + py;
        data_[0][static_cast<size_t>(fy) * planes_[0].stride + fx] = yy;
        const size_t c = static_cast<size_t>(fy >> sy) * planes_[1].stride + (fx >> sx);
        cb_sum[c] += cb;
        cr_sum[c] += cr;
        ++count[c];
      }
    }
    // Chroma samples the picture does not reach are left as they are; the others get the rounded
    // mean, for example a Cb sum of 255 over 2 pixels gives (255 + 1) / 2 = 128.
    for (size_t c = 0; c < count.size(); ++c) {
      if (count[c] == 0) continue;
      data_[1][c] = static_cast<uint8_t>((cb_sum[c] + count[c] / 2) / count[c]);
      data_[2][c] = static_cast<uint8_t>((cr_sum[c] + count[c] / 2) / count[c]);
    }
  }

  th_img_plane* buffer() { return planes_; }

 private:
  ChromaLayout layout_;
  // Each plane's data pointer points into the matching vector of data_, so those vectors must not
  // be resized after construction.
  th_ycbcr_buffer planes_;
  std::vector<uint8_t> data_[3];
};

// Frees the Theora context on every exit from EncodeMovie once allocation succeeded.
struct TheoraEncoder {
  th_enc_ctx* ctx = nullptr;
  ~TheoraEncoder() {
    if (ctx != nullptr) th_encode_free(ctx);
  }
};

struct VorbisEncoder {
  vorbis_info info{};
  vorbis_comment comment{};
  vorbis_dsp_state dsp{};
  vorbis_block block{};
  // The ready flags record which init calls succeeded, so the destructor clears only those, in the
  // reverse order of setup.
  bool info_ready = false, dsp_ready = false, block_ready = false;
  ~VorbisEncoder() {
    if (block_ready) vorbis_block_clear(&block);
    if (dsp_ready) vorbis_dsp_clear(&dsp);
    if (info_ready) {
      vorbis_comment_clear(&comment);
      vorbis_info_clear(&info);
    }
  }
};

struct OggStream {
  ogg_stream_state state{};
  bool ready = false;
  ~OggStream() {
    if (ready) ogg_stream_clear(&state);
  }
};

// Packets of the Vorbis encoder into the sound stream.
void TakeVorbisPackets(VorbisEncoder& v, OggStream& stream) {
  // Each complete block is analysed and handed to bitrate management, and the packets it releases
  // go into the sound stream; pages come out separately through Drain.
  while (vorbis_analysis_blockout(&v.dsp, &v.block) == 1) {
    vorbis_analysis(&v.block, nullptr);
    vorbis_bitrate_addblock(&v.block);
    ogg_packet op;
    while (vorbis_bitrate_flushpacket(&v.dsp, &op) == 1) ogg_stream_packetin(&stream.state, &op);
  }
}

}  // namespace

// Video-range weights: white (255, 255, 255) gives Y = 16 + 219 = 235 with Cb = Cr = 128, and
// black gives Y = 16 with Cb = Cr = 128.
void RgbToYCbCr(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  *y = ToByte(16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0);
  *cb = ToByte(128.0 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0);
  *cr = ToByte(128.0 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0);
}

std::optional<std::vector<uint8_t>> EncodeMovie(const MovieEncodeOptions& o, int32_t frame_count,
                                                const MovieFrameSource& video, const MovieSoundSource& sound,
                                                std::string* error) {
  // Negative sizes or offsets and a missing frame source are refused before any library state
  // exists; zero frames passes and yields a file with headers only.
  if (o.width <= 0 || o.height <= 0 || o.picture_x < 0 || o.picture_y < 0 || frame_count < 0 || !video) {
    Fail(error, "no picture size, or no frames");
    return std::nullopt;
  }
  th_info ti;
  th_info_init(&ti);
  // The frame covers the offset plus the picture, rounded up to a multiple of 16: a 100x50 picture
  // at (4, 0) gives (104 + 15) & ~15 = 112 by (50 + 15) & ~15 = 64.
  ti.frame_width = static_cast<uint32_t>((o.picture_x + o.width + 15) & ~15);
  ti.frame_height = static_cast<uint32_t>((o.picture_y + o.height + 15) & ~15);
  ti.pic_width = static_cast<uint32_t>(o.width);
  ti.pic_height = static_cast<uint32_t>(o.height);
  ti.pic_x = static_cast<uint32_t>(o.picture_x);
  ti.pic_y = static_cast<uint32_t>(o.picture_y);
  ti.fps_numerator = o.fps_numerator;
  ti.fps_denominator = o.fps_denominator;
  ti.aspect_numerator = 1;
  ti.aspect_denominator = 1;
  ti.colorspace = static_cast<th_colorspace>(o.colour_space);
  ti.pixel_fmt = o.layout == ChromaLayout::k444   ? TH_PF_444
                 : o.layout == ChromaLayout::k422 ? TH_PF_422
                                                  : TH_PF_420;
  // A target bitrate of 0 makes libtheora encode by quality alone.
  ti.quality = std::clamp(o.quality, 0, 63);
  ti.target_bitrate = 0;
  // A granule shift of 6 leaves room for keyframe distances of up to 64 frames.
  ti.keyframe_granule_shift = 6;
  TheoraEncoder theora;
  theora.ctx = th_encode_alloc(&ti);
  // Planes reads the frame size from ti, so it must be built before th_info_clear.
  Planes planes(ti, o.layout);
  th_info_clear(&ti);
  if (theora.ctx == nullptr) {
    Fail(error, "libtheora refused the picture size or frame rate");
    return std::nullopt;
  }
  // An interval below 1 becomes 1, which makes every frame a keyframe.
  ogg_uint32_t keyframes = static_cast<ogg_uint32_t>(std::max(1, o.keyframe_interval));
  th_encode_ctl(theora.ctx, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &keyframes, sizeof(keyframes));
  if (o.fastest) {
    int level = 0;
    // The highest speed level is set only when the query for it succeeds; otherwise the encoder
    // keeps its default.
    if (th_encode_ctl(theora.ctx, TH_ENCCTL_GET_SPLEVEL_MAX, &level, sizeof(level)) == 0)
      th_encode_ctl(theora.ctx, TH_ENCCTL_SET_SPLEVEL, &level, sizeof(level));
  }

  std::vector<uint8_t> out;
  OggStream vstream, astream;
  // The video and sound streams get two different serial numbers so a reader can tell their pages
  // apart.
  vstream.ready = ogg_stream_init(&vstream.state, 0x4B520001) == 0;
  if (!vstream.ready) return std::nullopt;

  // Headers: each stream's first page carries only its identification
  // header, and every header page comes before the first data page.
  th_comment tc;
  th_comment_init(&tc);
  ogg_packet op;
  bool first = true;
  int r;
  // The positive results are the header packets and 0 means all are out; only the first, the
  // identification header, is paged at once, so the sound's identification page can still follow
  // it before any other header page.
  while ((r = th_encode_flushheader(theora.ctx, &tc, &op)) > 0) {
    ogg_stream_packetin(&vstream.state, &op);
    if (first) Drain(vstream.state, out, true);
    first = false;
  }
  th_comment_clear(&tc);
  if (r < 0) {
    Fail(error, "libtheora could not write the headers");
    return std::nullopt;
  }

  VorbisEncoder vorbis;
  // Without a positive rate and channel count, the file carries the video stream alone.
  const bool with_sound = o.sound_rate > 0 && o.sound_channels > 0;
  if (with_sound) {
    vorbis_info_init(&vorbis.info);
    vorbis_comment_init(&vorbis.comment);
    // Set before the init call, so the destructor also clears info and comment when the format is
    // refused.
    vorbis.info_ready = true;
    if (vorbis_encode_init_vbr(&vorbis.info, o.sound_channels, o.sound_rate, o.sound_quality) != 0) {
      Fail(error, "libvorbis refused the sound format");
      return std::nullopt;
    }
    vorbis.dsp_ready = vorbis_analysis_init(&vorbis.dsp, &vorbis.info) == 0;
    vorbis.block_ready = vorbis.dsp_ready && vorbis_block_init(&vorbis.dsp, &vorbis.block) == 0;
    astream.ready = ogg_stream_init(&astream.state, 0x4B520002) == 0;
    if (!vorbis.block_ready || !astream.ready) return std::nullopt;
    ogg_packet id, comments, books;
    vorbis_analysis_headerout(&vorbis.dsp, &vorbis.comment, &id, &comments, &books);
    ogg_stream_packetin(&astream.state, &id);
    Drain(astream.state, out, true);
    ogg_stream_packetin(&astream.state, &comments);
    ogg_stream_packetin(&astream.state, &books);
  }
  // The remaining header packets of both streams are flushed only now, after every identification
  // page and before any data page.
  Drain(vstream.state, out, true);
  if (with_sound) Drain(astream.state, out, true);

  std::vector<uint8_t> picture(static_cast<size_t>(o.width) * 4 * static_cast<size_t>(o.height));
  int64_t sound_done = 0;
  for (int32_t i = 0; i < frame_count; ++i) {
    // Clearing first means that pixels the source leaves alone come out black with zero alpha.
    std::fill(picture.begin(), picture.end(), 0);
    video(i, picture.data());
    planes.Fill(picture.data(), o.width, o.height, o.picture_x, o.picture_y);
    if (th_encode_ycbcr_in(theora.ctx, planes.buffer()) != 0) {
      Fail(error, "libtheora refused a frame");
      return std::nullopt;
    }
    // The last-packet flag on the final frame marks the end of the video stream.
    while (th_encode_packetout(theora.ctx, i + 1 == frame_count, &op) > 0)
      ogg_stream_packetin(&vstream.state, &op);
    Drain(vstream.state, out, false);
    if (with_sound) {
      // The sound up to the end of this frame.
      const int64_t until =
          int64_t{i + 1} * o.sound_rate * o.fps_denominator / std::max<uint32_t>(1, o.fps_numerator);
      while (sound_done < until) {
        // Sound goes in pieces of at most 1024 sample frames; without a sound source, silence is
        // written so the track still spans the video.
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(until - sound_done, 1024));
        float** buffer = vorbis_analysis_buffer(&vorbis.dsp, n);
        if (sound) {
          sound(sound_done, n, buffer);
        } else {
          for (int c = 0; c < o.sound_channels; ++c) std::fill(buffer[c], buffer[c] + n, 0.0f);
        }
        vorbis_analysis_wrote(&vorbis.dsp, n);
        sound_done += n;
        TakeVorbisPackets(vorbis, astream);
      }
      Drain(astream.state, out, false);
    }
  }
  if (with_sound) {
    // Writing 0 samples tells libvorbis that input has ended, so its last packets come out and are
    // flushed along with the end of the stream.
    vorbis_analysis_wrote(&vorbis.dsp, 0);
    TakeVorbisPackets(vorbis, astream);
    Drain(astream.state, out, true);
  }
  // Flushes any video packets still buffered after the final frame.
  Drain(vstream.state, out, true);
  return out;
}

}  // namespace kr::movie
