/*
 * Attaches JPEG frame sequences to layers and shows their frames. Set loads and checks a sequence
 * file, unscrambles each frame's JPEG data once, stores the result on the layer record and can
 * then show a frame. ShowFrame decodes one frame's colour JPEG, plus its alpha JPEG when the
 * tables ask for one, into the layer's own pixels and resizes the layer to match the frame.
 * Release and Info act on the same attachment. Each public method reaches its layer through
 * FindLayer, which reports the problem and returns null when the name cannot be resolved or no
 * layer record is found.
 */
#include "movie/frame_sequences.h"

#include <algorithm>
#include <new>

#include "graphics/damage.h"
#include "graphics/layer_command.h"
#include "graphics/layer_commands.h"
#include "graphics/layer_tree.h"
#include "core/pixel_buffer.h"
#include "resources/file_access.h"
#include "resources/jpeg_frames.h"
#include "resources/picture.h"
#include "core/error_report.h"

namespace kr::movie {

graphics::LayerNode* FrameSequences::FindLayer(const std::string& layer, std::optional<int64_t> number,
                                               const std::string& command_name) {
  graphics::LayerSpace& space = *env_.layers;
  Result<graphics::ResolvedLayerPath> path =
      space.ResolveLayerPath(graphics::LayerCommandName(layer, number), false);
  if (!path.ok()) {
    env_.errors->Report(path.error(), true, true);
    return nullptr;
  }
  // A path that names a set gets no node, so sequences attach only to plain layers and a set draws
  // the not-found report.
  graphics::LayerNode* node =
      path->is_set ? nullptr : space.FindLayer(path->path, graphics::LayerFind::kLayer);
  if (graphics::RecordOf(node) == nullptr) {
    env_.errors->Report(Error(graphics::kErrorNameNotFound, {command_name, path->path}), true, true);
    return nullptr;
  }
  return node;
}

int FrameSequences::Set(const SequenceSetRequest& r) {
  graphics::LayerNode* node = FindLayer(r.layer, r.number, r.command_name);
  if (node == nullptr) return -1;
  graphics::LayerRecord& record = *graphics::RecordOf(node);
  std::string name;
  if (r.file) {
    resources::FileRecord file;
    // Read and parse failures are reported with the file name as resolving left it, and -1 goes
    // back to the command.
    auto fail = [&](int32_t error) {
      const FormatArg args[] = {name};
      env_.errors->ReportFormatted(error, false, args);
      return -1;
    };
    if (env_.files->ResolveResource(file, &name, *r.file, resources::ResourceClass::kAny) != 0 ||
        env_.files->FileLoad(file, name, false, false) != 0)
      return fail(kErrorSequenceRead);
    // A damaged file is refused before anything is sized from its tables;
    // the layer keeps the sequence it had.
    std::optional<SequenceTables> tables = ReadSequenceTables(file.data);
    if (!tables) return fail(kErrorSequenceRead);
    // The old sequence is dropped before the new one is allocated, so an allocation failure leaves
    // the layer with no sequence at all, unlike a damaged file, which leaves the old sequence in
    // place.
    record.sequence.reset();
    std::unique_ptr<FrameSequence> sequence(new (std::nothrow) FrameSequence);
    if (!sequence) return fail(core::kErrorOutOfMemory);
    sequence->tables = std::move(*tables);
    // The file bytes move into the sequence, and every frame's offsets index into this one buffer.
    sequence->file = std::move(file.data);
    // Each JPEG has its own mask pattern, the alpha one starting afresh.
    const std::span<uint8_t> bytes(sequence->file);
    for (const SequenceFrame& f : sequence->tables.frames) {
      ScrambleSequenceJpeg(bytes.subspan(f.offset, f.colour_size));
      // The alpha JPEG follows directly after the colour JPEG, and its start is summed in size_t.
      // For example, a frame with offset 100, 5000 colour bytes and 2000 alpha bytes has its
      // colour at 100..5099 and its alpha at 5100..7099.
      ScrambleSequenceJpeg(bytes.subspan(size_t{f.offset} + f.colour_size, f.alpha_size));
    }
    record.sequence = std::move(sequence);
  }
  // Without a new file the frame comes from the sequence already on the layer, and any message
  // gets an empty file name. A layer whose attachment is not a frame sequence ignores the frame.
  if (r.frame) {
    const auto* sequence = dynamic_cast<const FrameSequence*>(record.sequence.get());
    if (sequence == nullptr) return 0;
    return ShowFrame(node, *sequence, *r.frame, name);
  }
  return 0;
}

int FrameSequences::ShowFrame(graphics::LayerNode* node, const FrameSequence& sequence, int64_t frame,
                              const std::string& file) {
  graphics::LayerRecord& record = *graphics::RecordOf(node);
  const auto& frames = sequence.tables.frames;
  // Out-of-range frame numbers are clamped: with 10 frames, 25 shows frame 9 and -3 shows frame 0.
  const SequenceFrame& f =
      frames[static_cast<size_t>(std::clamp<int64_t>(frame, 0, int64_t(frames.size()) - 1))];
  const std::span<const uint8_t> colour =
      std::span<const uint8_t>(sequence.file).subspan(f.offset, f.colour_size);
  // Only the colour JPEG's header gives the size; the alpha JPEG is decoded into that same width
  // and height.
  const std::optional<resources::JpegSize> size = resources::ReadJpegSize(colour);
  if (!size || size->width <= 0 || size->height <= 0) return 0;  // a damaged frame leaves the layer as it is
  if (size->height > core::kMaxImageWidth) {
    const FormatArg args[] = {file};
    env_.errors->ReportFormatted(resources::kErrorPictureTooLarge, false, args);
    return -1;
  }
  if (size->width != record.width || size->height != record.height || !graphics::HasImage(record)) {
    // A frame of another size resizes the layer (a width above 8192 is
    // refused with the size message).
    core::PixelBuffer pixels;
    if (!core::AllocPixels(*env_.errors, pixels, size->width, size->height)) return -1;
    // The old area is marked before the picture is replaced and the new area at the end, so both a
    // shrinking and a growing layer get redrawn.
    graphics::MarkLayerArea(node);
    graphics::ReplacePicture(record, std::move(pixels), size->width, size->height);
  }
  uint8_t* pixels = record.pixels.data();
  // Rows are packed at four bytes per pixel with no padding, so a layer 640 pixels wide puts row 2
  // at byte 5120.
  const size_t stride = static_cast<size_t>(record.width) * 4;
  resources::DecodeJpegInto(colour, resources::JpegChannels::kColour, pixels, record.width, record.height,
                            stride);
  // The tables' alpha flag sets has_alpha again on every frame shown, but the alpha JPEG is
  // decoded over the colour pixels only when this frame has one.
  record.has_alpha = sequence.tables.alpha_flag == 1 ? 1 : 0;
  if (record.has_alpha && f.alpha_size > 0) {
    const auto alpha =
        std::span<const uint8_t>(sequence.file).subspan(size_t{f.offset} + f.colour_size, f.alpha_size);
    resources::DecodeJpegInto(alpha, resources::JpegChannels::kAlpha, pixels, record.width, record.height,
                              stride);
    resources::NormaliseTransparent(pixels, static_cast<size_t>(record.width) * record.height);
  }
  // The layer displays its own pixel buffer, which the decode has just filled.
  record.display_pixels = pixels;
  graphics::MarkPixelsChanged(record);
  graphics::MarkLayerArea(node);
  return 0;
}

int FrameSequences::Release(const std::string& layer, std::optional<int64_t> number,
                            const std::string& command_name) {
  graphics::LayerNode* node = FindLayer(layer, number, command_name);
  if (node == nullptr) return -1;
  // Any attachment the layer carries is dropped, whether or not it is a frame sequence; a layer
  // with none still returns 0.
  graphics::RecordOf(node)->sequence.reset();
  return 0;
}

// The output is zeroed before the lookup, so a failed lookup and a layer without a frame sequence
// both leave 0.
int FrameSequences::Info(const std::string& layer, std::optional<int64_t> number, SequenceInfo selector,
                         const std::string& command_name, int64_t* value) {
  *value = 0;
  graphics::LayerNode* node = FindLayer(layer, number, command_name);
  if (node == nullptr) return -1;
  const auto* sequence = dynamic_cast<const FrameSequence*>(graphics::RecordOf(node)->sequence.get());
  if (sequence == nullptr) return 0;
  // Selectors 4 to 6 read the three stored header values, in order.
  switch (selector) {
    case SequenceInfo::kFrameCount:
      *value = static_cast<int64_t>(sequence->tables.frames.size());
      break;
    case SequenceInfo::kValue16:
      *value = sequence->tables.values[0];
      break;
    case SequenceInfo::kValue20:
      *value = sequence->tables.values[1];
      break;
    case SequenceInfo::kValue24:
      *value = sequence->tables.values[2];
      break;
  }
  return 0;
}

}  // namespace kr::movie
