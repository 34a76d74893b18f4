/*
 * Plays a movie file into a layer. Start resolves the target layer, reads the file whole into
 * memory and creates a video decoder and an audio decoder that both read from it. FrameStep,
 * called repeatedly, picks the frame from the clock, decodes it and copies it into the layer. The
 * video decoder calls back FrameSize to size the frame buffer and Row to get each row's address,
 * so frame_, rows_ and the frame size are shared between those callbacks and CopyToLayer. Stop
 * frees the decoders, the buffer and the file, and it runs before each new start and at
 * destruction.
 */
#include "movie/layer_movie.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "base/sjis.h"
#include "graphics/damage.h"
#include "graphics/layer_command.h"
#include "graphics/layer_commands.h"
#include "graphics/layer_tree.h"
#include "platform/clock.h"
#include "resources/file_access.h"
#include "core/error_report.h"

namespace kr::movie {
namespace {

// Converted once and then kept; the two %d receive the frame width and height.
const std::string& AllocatingText() {
  static const std::string text = sjis::FromUtf8("メモリ確保します. OGV_SX = %d, OGV_SY = %d");
  return text;
}
const std::string& AllocationFailedText() {
  static const std::string text = sjis::FromUtf8("メモリ確保失敗. OGV_SX = %d, OGV_SY = %d");
  return text;
}

}  // namespace

LayerMovie::LayerMovie(const MovieEnvironment& env, MovieSize& size) : env_(env), size_(size) {}

LayerMovie::~LayerMovie() { Stop(); }

// frame is the LayerMovie handed to the decoder at load. A row outside the buffer gives null, and
// CopyToLayer skips such rows.
uint8_t* LayerMovie::Row(void* frame, int32_t row) {
  auto* m = static_cast<LayerMovie*>(frame);
  return row >= 0 && static_cast<size_t>(row) < m->rows_.size() ? m->rows_[static_cast<size_t>(row)]
                                                                : nullptr;
}

int32_t LayerMovie::FrameSize(void* frame, int32_t width, int32_t height) {
  return static_cast<LayerMovie*>(frame)->SetFrameSize(width, height);
}

int32_t LayerMovie::SetFrameSize(int32_t width, int32_t height) {
  // When the size is unchanged and a buffer is already in place, the buffer is kept, so a decoder
  // that reports its size on every frame causes no reallocation. A recorded size without rows also
  // returns early.
  if (width == frame_width_ && height == frame_height_ && (frame_ || height <= 0)) return 0;
  rows_.clear();
  frame_.Reset();
  frame_width_ = width;
  frame_height_ = height;
  // A size without rows is only recorded.
  if (height <= 0 || width <= 0) return 0;
  const FormatArg args[] = {int64_t{width}, int64_t{height}};
  // A message box showing the size comes before every allocation.
  env_.errors->MessageBox("", FormatText(AllocatingText(), args));
  // The decoder refuses pictures above 8192 x 4096 pixels, so this is at
  // most 128 MiB.
  frame_ = core::PixelBuffer::Allocate(static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
  if (!frame_) {
    env_.errors->MessageBox("", FormatText(AllocationFailedText(), args));
    return -1;
  }
  rows_.resize(static_cast<size_t>(height));
  // Each row pointer lies width times 4 bytes past the previous one, so at width 640 row 3 starts
  // at byte 7680.
  for (int32_t i = 0; i < height; ++i)
    rows_[static_cast<size_t>(i)] = frame_.data() + static_cast<size_t>(i) * width * 4;
  return 0;
}

int LayerMovie::Start(const LayerMovieRequest& r) {
  // 1. The target layer.
  graphics::LayerSpace& space = *env_.layers;
  std::string target;
  // Without a layer argument the target stays empty, so the movie and its sound still run but no
  // frame is copied anywhere.
  if (r.layer) {
    const std::string name = graphics::LayerCommandName(*r.layer, r.number);
    Result<graphics::ResolvedLayerPath> path = space.ResolveLayerPath(name, false);
    if (!path.ok()) {
      env_.errors->Report(path.error(), true, true);
      return -1;
    }
    if (path->is_set || space.FindLayer(path->path, graphics::LayerFind::kLayer) == nullptr) {
      env_.errors->Report(Error(graphics::kErrorNameNotFound, {r.command_name, path->path}), true, true);
      return -1;
    }
    target = path->path;
  }
  // 2. The movie size.
  if (r.width) size_.width = *r.width;
  if (r.height) size_.height = *r.height;
  // 3. The file; one that no source has is quietly passed over.
  if (!r.file) return 0;
  const ScreenSize screen = env_.screen_size ? env_.screen_size() : ScreenSize{};
  // Sizes given in the request were stored even if no file follows; only when a file is given do
  // the missing ones fall back to the screen size, or to a default ScreenSize when there is no
  // screen size function.
  if (!r.width) size_.width = screen.width;
  if (!r.height) size_.height = screen.height;
  resources::FileRecord record;
  std::string name;
  if (!LocateMovie(*env_.files, *r.file, &record, &name)) return 0;

  // 4. Open the movie: the frame buffer starts at 1 x 1, the file is read
  // whole, the decoders are made and loaded.
  Stop();
  rows_.clear();
  frame_width_ = frame_height_ = 0;
  SetFrameSize(1, 1);
  // A failed read returns -1 after the previous movie has already been stopped.
  if (env_.files->FileLoad(record, name, true, false) != 0) return -1;
  // The bytes stay in data_ for the decoders' whole life, and both decoders read them through the
  // MovieData callbacks.
  data_.bytes = std::move(record.data);
  video_ = theoralib::m_create();
  theoralib::m_setvrevers(video_, 1);
  theoralib::m_load(video_, &data_, MovieData::Read, MovieData::Size, this, Row, FrameSize, 0);
  audio_ = theoralib::w_create();
  theoralib::w_load(audio_, &data_, MovieData::Read, MovieData::Size);
  frame_count_ = theoralib::m_totalframe(video_);

  // 5. Frame 0 shows at once.
  target_ = std::move(target);
  current_frame_ = 0;
  // FrameStep measures elapsed time from this moment, and playing_ becomes true only after frame 0
  // has been shown.
  start_ms_ = env_.clock->NowMs();
  sound_.Start(audio_, env_.sound, 0);
  ShowFrame(0);
  playing_ = true;
  return 0;
}

void LayerMovie::ShowFrame(int32_t index) {
  // Only a decode that returns 1 is copied; any other result leaves the layer showing the previous
  // frame.
  if (theoralib::m_decodeframe(video_, index) == 1) CopyToLayer();
}

void LayerMovie::CopyToLayer() {
  if (target_.empty()) return;
  // The layer is looked up by path on every copy, so a layer removed during playback is skipped.
  graphics::LayerNode* node = env_.layers->FindLayer(target_, graphics::LayerFind::kLayer);
  graphics::LayerRecord* layer = graphics::RecordOf(node);
  if (layer == nullptr || !graphics::HasImage(*layer)) return;
  // Only the overlap is copied: an 800 x 600 frame going into a 640 x 480 layer copies 480 rows of
  // 2560 bytes, each placed at the layer's stride.
  const int32_t rows = std::min<int32_t>(frame_height_, layer->height);
  const size_t bytes = static_cast<size_t>(std::min<int32_t>(frame_width_, layer->width)) * 4;
  const size_t stride = static_cast<size_t>(layer->width) * 4;
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* row = rows_[static_cast<size_t>(y)];
    if (row != nullptr) std::memcpy(layer->pixels.data() + static_cast<size_t>(y) * stride, row, bytes);
  }
  graphics::MarkPixelsChanged(*layer);
  graphics::MarkLayerArea(node);
}

void LayerMovie::FrameStep() {
  if (!playing_) return;
  // Unsigned subtraction keeps the elapsed time correct across a clock wrap. The frame follows the
  // clock, so late steps skip frames and early steps decode the same frame again.
  const uint32_t elapsed = env_.clock->NowMs() - start_ms_;
  const int64_t index = int64_t{elapsed} * kMovieFramesPerSecond / 1000;
  if (index >= frame_count_) {
    // Past the last frame: the layer keeps it.
    Stop();
    return;
  }
  current_frame_ = static_cast<int32_t>(index);
  ShowFrame(current_frame_);
  sound_.Advance(elapsed);
}

// The sound position is reported only while playing, and 0 otherwise.
int64_t LayerMovie::SamplePosition() const { return playing_ ? sound_.Position() : 0; }

void LayerMovie::Stop() {
  sound_.Stop();
  theoralib::m_free(video_);
  theoralib::w_free(audio_);
  video_ = nullptr;
  audio_ = nullptr;
  rows_.clear();
  frame_.Reset();
  frame_width_ = frame_height_ = 0;
  // shrink_to_fit also gives back the file's memory, not just its size.
  data_.bytes.clear();
  data_.bytes.shrink_to_fit();
  target_.clear();
  frame_count_ = 0;
  playing_ = false;
}

}  // namespace kr::movie
