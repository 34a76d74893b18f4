/*
 * Plays an Ogg Theora movie over the main window, and keeps the settings of a Flash control that
 * is never created. WindowMovie::Play stores the placement and volume. On a play request, Start
 * loads the whole file, builds a Graph around the theoralib video and audio decoders, and starts
 * its clock and sound. Each frame, Present turns the time since start into a frame index, decodes
 * that frame into the Graph's buffer through the Row and Size callbacks, scales it to the
 * rectangle MapToWindow gives and hands it to the platform video; once the duration has passed it
 * tears the Graph down. DrawOver copies the same frame into a picture that uses picture
 * coordinates.
 */
#include "movie/window_movie.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "base/sjis.h"
#include "core/error_numbers.h"
#include "core/error_report.h"
#include "core/pixel_buffer.h"
#include "platform/clock.h"
#include "resources/file_access.h"

namespace kr::movie {
namespace {

// A stream that leaves its frame rate open plays at 30 frames per second.
constexpr uint32_t kDefaultFps = 30;

// A 32-bit picture of `width` x `height` scaled from `src` (width x height
// pixels, stride width * 4), kept until the frame or the size changes.
struct ScaledFrame {
  // Empty until the first Scale. A failed allocation leaves it empty, so the next call allocates
  // again.
  core::PixelBuffer pixels;
  int32_t width = 0, height = 0;
  // -1 matches no decoded frame, so a new ScaledFrame is always filled on first use.
  int32_t frame = -1;
};

// Rescales only when the frame index or the target size differs from the cached one, and
// reallocates only when the size changes. Returns false only when the buffer cannot be allocated.
// In Present the cache lives in the Graph, so presenting the same frame twice reuses the scaled
// picture.
bool Scale(graphics::Scaler& scaler, const uint8_t* src, int32_t sw, int32_t sh, int32_t frame, int32_t dw,
           int32_t dh, ScaledFrame* out) {
  if (out->frame == frame && out->width == dw && out->height == dh && out->pixels) return true;
  if (out->width != dw || out->height != dh || !out->pixels) {
    out->pixels = core::PixelBuffer::Allocate(static_cast<size_t>(dw) * 4 * static_cast<size_t>(dh));
    out->width = dw;
    out->height = dh;
    if (!out->pixels) return false;
  }
  scaler.Bilinear({src, sw, sh, sw * 4}, {out->pixels.data(), dw, dh, dw * 4}, false, false);
  out->frame = frame;
  return true;
}

}  // namespace

// Example: screen 640x480, output 1280x960, client 1440x960, x 100, width 320. sx is 2, so r.x is
// 200 + 80 = 280 and r.w is 320 * 1280 / 640 = 640. A non-positive screen size gives an empty
// rect, which Present treats as nowhere to draw.
platform::Rect MapToWindow(int64_t x, int64_t y, int64_t width, int64_t height, ScreenSize screen,
                           display::Size output, display::Size client) {
  if (screen.width <= 0 || screen.height <= 0) return {};
  constexpr int64_t kFar = int64_t{1} << 29;  // beyond any window; keeps sums inside an int
  const double sx = static_cast<double>(output.w) / screen.width,
               sy = static_cast<double>(output.h) / screen.height;
  auto place = [&](double v) { return static_cast<int64_t>(std::clamp(v, -double(kFar), double(kFar))); };
  platform::Rect r;
  r.x = static_cast<int>(place(static_cast<double>(x) * sx) + (client.w - output.w) / 2);
  r.y = static_cast<int>(place(static_cast<double>(y) * sy) + (client.h - output.h) / 2);
  // The size is clamped before the multiply so the int64 product cannot overflow, and a negative
  // result becomes 0.
  r.w = static_cast<int>(
      std::clamp<int64_t>(std::clamp<int64_t>(width, -kFar, kFar) * output.w / screen.width, 0, kFar));
  r.h = static_cast<int>(
      std::clamp<int64_t>(std::clamp<int64_t>(height, -kFar, kFar) * output.h / screen.height, 0, kFar));
  return r;
}

// The player of one movie: what DirectShow's filter graph was.
struct WindowMovie::Graph {
  // Holds the whole movie file; both decoders read from it through MovieData::Read and Size.
  MovieData data;
  theoralib::Video* video = nullptr;
  theoralib::Audio* audio = nullptr;
  core::PixelBuffer frame;  // the decoded picture, width x height
  int32_t width = 0, height = 0;
  int32_t total = 0;
  uint32_t fps_numerator = kDefaultFps, fps_denominator = 1;
  uint32_t duration_ms = 0;
  uint32_t start_ms = 0;
  bool running = false;
  // Index of the frame last decoded into `frame`; -1 until the first decode succeeds.
  int32_t shown = -1;
  SoundPump sound;
  graphics::Scaler scaler;
  ScaledFrame scaled;

  // Stops the sound pump, which Start handed `audio`, before the decoders are freed.
  ~Graph() {
    sound.Stop();
    theoralib::m_free(video);
    theoralib::w_free(audio);
  }
  // Decoder callback that receives the Graph as its user pointer. Returns the start of a row in
  // `frame` (width * 4 bytes per row), or null when there is no buffer or the row is out of range.
  static uint8_t* Row(void* g, int32_t row) {
    auto* graph = static_cast<Graph*>(g);
    if (!graph->frame || row < 0 || row >= graph->height) return nullptr;
    return graph->frame.data() + static_cast<size_t>(row) * graph->width * 4;
  }
  // Decoder callback that sizes `frame` to the stream's picture, treating negative sizes as 0.
  // Returns 0, or -1 when the allocation fails.
  static int32_t Size(void* g, int32_t width, int32_t height) {
    auto* graph = static_cast<Graph*>(g);
    graph->width = std::max(width, 0);
    graph->height = std::max(height, 0);
    graph->frame = core::PixelBuffer::Allocate(static_cast<size_t>(graph->width) * 4 * graph->height);
    return graph->frame ? 0 : -1;
  }
};

WindowMovie::WindowMovie(const MovieEnvironment& env, MovieSize& size, display::Display& display,
                         platform::Video& video)
    : env_(env), size_(size), display_(display), video_(video) {}

WindowMovie::~WindowMovie() = default;

// The steps run in this order so that a request carrying a file, a volume and play 1 starts the
// new file at the new volume.
int WindowMovie::Play(const WindowMovieRequest& r) {
  // 1. The placement.
  if (r.x) x_ = *r.x;
  if (r.y) y_ = *r.y;
  if (r.width) size_.width = *r.width;
  if (r.height) size_.height = *r.height;
  // 2. A new file: the placement it was not given defaults to the screen.
  if (r.file) {
    const ScreenSize screen = env_.screen_size ? env_.screen_size() : ScreenSize{};
    if (!r.x) x_ = 0;
    if (!r.y) y_ = 0;
    if (!r.width) size_.width = screen.width;
    if (!r.height) size_.height = screen.height;
    resources::FileRecord record;
    std::string name;
    // A file that cannot be located returns 0 with no report; the previous name is kept, but the
    // placement has already been reset.
    if (!LocateMovie(*env_.files, *r.file, &record, &name)) return 0;
    name_ = std::move(name);
    playing_ = false;
  }
  // 3. The volume, applied at once.
  if (r.value) {
    volume_ = *r.value;
    // Without a Graph the volume is only stored, and Start applies it.
    if (graph_) graph_->sound.SetVolume(VolumeToHundredthsDb(volume_));
  }
  // 4. Stop, or play.
  if (r.play && *r.play == 0) {
    // Stopping keeps the Graph and its last frame, so Present still draws that frame; only the
    // clock and the sound stop.
    if (graph_ && graph_->running) {
      graph_->running = false;
      graph_->sound.Stop();
    }
    playing_ = false;
  } else if (r.play && *r.play == 1) {
    const int result = Start();
    // Start returns -1 only when no file name is stored. Any other negative result is a decoder
    // failure, reported with its number and the file name.
    if (result == -1) {
      env_.errors->Report(kErrorNoMovieFile, true);
      return -1;
    }
    if (result < 0) {
      static const std::string text = sjis::FromUtf8(
          "ムービー再生エラー (Error No.%d)\n\n[%s]\nこの形式のムービーは再生できません (Ogg Theora のみ)。");
      const FormatArg args[] = {int64_t{result}, name_};
      env_.errors->MessageBox("", FormatText(text, args));
      return -1;
    }
    playing_ = true;
  }
  return 0;
}

// Always tears down the previous Graph first, so a failure leaves no movie. Returns 0; -1 when no
// name is stored; or kRenderFailed when the file cannot be loaded or neither stream decodes.
int WindowMovie::Start() {
  if (name_.empty()) return -1;
  TearDown();
  resources::FileRecord record;
  if (env_.files->FileLoad(record, name_, true, true) != 0) return kRenderFailed;
  auto g = std::make_unique<Graph>();
  g->data.bytes = std::move(record.data);
  g->video = theoralib::m_create();
  theoralib::m_setvrevers(g->video, 1);
  const bool video = theoralib::m_load(g->video, &g->data, MovieData::Read, MovieData::Size, g.get(),
                                       Graph::Row, Graph::Size, 0) == 1;
  g->audio = theoralib::w_create();
  const bool sound = theoralib::w_load(g->audio, &g->data, MovieData::Read, MovieData::Size) == 1;
  // A movie with only a picture or only sound still plays.
  if (!video && !sound) return kRenderFailed;
  g->total = theoralib::m_totalframe(g->video);
  theoralib::VideoInfo vi;
  if (theoralib::m_info(g->video, &vi) && vi.fps_numerator > 0 && vi.fps_denominator > 0) {
    g->fps_numerator = vi.fps_numerator;
    g->fps_denominator = vi.fps_denominator;
  }
  // The movie ends with the longer of its picture and its sound.
  int64_t duration =
      (int64_t{g->total} * 1000 * g->fps_denominator + g->fps_numerator - 1) / g->fps_numerator;
  // The picture length rounds up to whole milliseconds. For example, 300 frames at 30000/1001 fps
  // give 300 * 1000 * 1001 / 30000 = 10010 ms. 441000 samples at 44100 Hz give 10000 ms, so the
  // duration stays 10010.
  theoralib::AudioInfo ai;
  if (sound && theoralib::w_info(g->audio, &ai) && ai.rate > 0)
    duration = std::max<int64_t>(duration, theoralib::w_totalsample(g->audio) * 1000 / ai.rate);
  // Capped at half the uint32 range, because Present measures elapsed time as an unsigned
  // difference of clock readings.
  g->duration_ms = static_cast<uint32_t>(std::min<int64_t>(duration, UINT32_MAX / 2));
  g->sound.Start(g->audio, env_.sound, VolumeToHundredthsDb(volume_));
  g->start_ms = env_.clock->NowMs();
  g->running = true;
  graph_ = std::move(g);
  return 0;
}

void WindowMovie::TearDown() { graph_.reset(); }

// Resets the name, the playing flag and the volume (to 256); the placement, the shared size and
// keep_drawing_ stay.
void WindowMovie::Close() {
  TearDown();
  name_.clear();
  playing_ = false;
  volume_ = 256;
}

// Needs a Graph. Example: 1000 ms at 30000/1001 fps gives 30000000 / 1001000 = 29, truncated.
int32_t WindowMovie::FrameAt(uint32_t elapsed_ms) const {
  const Graph& g = *graph_;
  return static_cast<int32_t>(std::min<int64_t>(
      int64_t{elapsed_ms} * g.fps_numerator / (int64_t{g.fps_denominator} * 1000), INT32_MAX));
}

int32_t WindowMovie::shown_frame() const { return graph_ ? graph_->shown : -1; }

// Recomputed on each call from the current output and client sizes. With no screen_size callback
// the screen is zero-sized and the rect is empty.
platform::Rect WindowMovie::WindowRect() const {
  const ScreenSize screen = env_.screen_size ? env_.screen_size() : ScreenSize{};
  const display::DisplayState& s = display_.state();
  return MapToWindow(x_, y_, size_.width, size_.height, screen, s.output, s.client);
}

// Returns true only on the call that ends the movie; every other path returns false, including
// after a frame was drawn.
bool WindowMovie::Present(platform::WindowHandle handle) {
  if (!graph_) return false;
  Graph& g = *graph_;
  if (g.running) {
    const uint32_t elapsed = env_.clock->NowMs() - g.start_ms;
    if (elapsed >= g.duration_ms) {
      // The end of the movie tears it down; the picture comes back.
      TearDown();
      playing_ = false;
      return true;
    }
    const int32_t index = FrameAt(elapsed);
    // A frame is decoded only when the index has moved and is below total. Skipped indices are
    // never decoded, and a failed decode keeps the previous frame shown.
    if (index < g.total && index != g.shown && theoralib::m_decodeframe(g.video, index) == 1) g.shown = index;
    g.sound.Advance(elapsed);
  }
  // A stopped Graph still draws its last frame from here on.
  if (g.shown < 0 || !g.frame) return false;
  const platform::Rect rect = WindowRect();
  if (rect.w <= 0 || rect.h <= 0 || handle == platform::kNoWindow) return false;
  // A placement larger than any window is not scaled (that picture alone
  // could take gigabytes); the movie runs on unseen.
  if (rect.w > theoralib::kMaxSide || rect.h > theoralib::kMaxSide) return false;
  platform::Frame f;
  // When the rectangle matches the decoded size, the buffer is shown unscaled.
  if (rect.w == g.width && rect.h == g.height) {
    f.pixels = g.frame.data();
  } else {
    if (!Scale(g.scaler, g.frame.data(), g.width, g.height, g.shown, rect.w, rect.h, &g.scaled)) return false;
    f.pixels = g.scaled.pixels.data();
  }
  f.width = rect.w;
  f.height = rect.h;
  // Both possible buffers are rect.w pixels wide at 4 bytes per pixel, so one stride fits either.
  f.stride = rect.w * 4;
  f.source = {0, 0, rect.w, rect.h};
  f.dst_x = rect.x;
  f.dst_y = rect.y;
  video_.PresentFrame(handle, f);
  return false;
}

// Places the picture by x_, y_ and the stored size in picture coordinates, not through
// MapToWindow, clipped to the width x height target with a stride of width * 4. A fresh
// ScaledFrame means the frame is scaled on every call, even when it is already the right size.
void WindowMovie::DrawOver(uint8_t* pixels, int width, int height) const {
  if (!graph_ || graph_->shown < 0 || !graph_->frame || pixels == nullptr) return;
  const Graph& g = *graph_;
  // Drawn as the window shows it: a placement beyond any window is not.
  const int64_t w = size_.width, h = size_.height;
  if (w <= 0 || h <= 0 || w > theoralib::kMaxSide || h > theoralib::kMaxSide) return;
  graphics::Scaler scaler;
  ScaledFrame scaled;
  if (!Scale(scaler, g.frame.data(), g.width, g.height, g.shown, static_cast<int32_t>(w),
             static_cast<int32_t>(h), &scaled))
    return;
  // Clip example: x_ -10, w 100 and width 640 give x0 0 and x1 90, so each row copies 90 pixels
  // starting at source column 10.
  const int64_t x0 = std::max<int64_t>(x_, 0), y0 = std::max<int64_t>(y_, 0);
  const int64_t x1 = std::min<int64_t>(x_ + w, width), y1 = std::min<int64_t>(y_ + h, height);
  for (int64_t y = y0; y < y1; ++y) {
    // A rectangle wholly left or right of the target leaves x1 <= x0 on every row.
    if (x1 <= x0) break;
    std::memcpy(pixels + (static_cast<size_t>(y) * width + static_cast<size_t>(x0)) * 4,
                scaled.pixels.data() + (static_cast<size_t>(y - y_) * w + static_cast<size_t>(x0 - x_)) * 4,
                static_cast<size_t>(x1 - x0) * 4);
  }
}

// --- Flash -----------------------------------------------------------------

int FlashMovie::Play(const FlashRequest& r) {
  if (r.x) x_ = *r.x;
  if (r.y) y_ = *r.y;
  if (r.width) width_ = *r.width;
  if (r.height) height_ = *r.height;
  if (r.value) value_ = *r.value;
  // A missing file is reported with its name and returns -1, unlike in WindowMovie::Play.
  if (r.file) {
    const ScreenSize screen = env_.screen_size ? env_.screen_size() : ScreenSize{};
    if (!r.x) x_ = 0;
    if (!r.y) y_ = 0;
    if (!r.width) width_ = screen.width;
    if (!r.height) height_ = screen.height;
    resources::FileRecord record;
    std::string name;
    if (!LocateMovie(*env_.files, *r.file, &record, &name)) {
      const FormatArg args[] = {name};
      env_.errors->ReportFormatted(core::kErrorFileMissing, false, args);
      return -1;
    }
    name_ = std::move(name);
    present_ = false;
  }
  // atl_reported_ stays set, so later play requests return 0 silently.
  if (r.play && *r.play == 1 && !atl_reported_) {
    // The control host library is looked for once per run; there is none
    // here, so no control is ever created.
    atl_reported_ = true;
    env_.errors->MessageBox("", sjis::FromUtf8("ATL.DLLが見つかりませんでした。"));
  }
  return 0;
}

// The placement and atl_reported_ survive a close, so a later play shows no message again.
void FlashMovie::Close() {
  name_.clear();
  value_ = 0;
  frame_count_ = 0;
  present_ = false;
}

// Selectors 0, 1 and 6, and any unknown id, give 0.
int64_t FlashMovie::Info(int selector) const {
  switch (selector) {
    case 2:
      return x_;
    case 3:
      return y_;
    case 4:
      return width_;
    case 5:
      return height_;
    case 7:
      return value_;
    case 8:
      return frame_count_;
    default:  // playing, the root variable and the current frame need a control
      return 0;
  }
}

}  // namespace kr::movie
