/*
 * Carries out SaveData's work on files, memory slots and the layer tree: it builds picture and
 * archive bodies, writes pending blocks into a file or slot, reads single blocks back, restores
 * every slot from block 1024 and replaces a layer with a loaded picture. Files are wrapped in
 * FileSource and slots, which are in-memory images of the same format, in SpanSource; both are
 * read through ReadFrom, which parses the index before fetching a block. Writing a file makes a
 * new image or merges into the old one before WriteFileSafely gets the whole image.
 */
#include "save/save_data.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "base/sjis.h"
#include "core/error_numbers.h"
#include "graphics/damage.h"
#include "graphics/layer_commands.h"
#include "platform/storage.h"
#include "save/save_storage.h"

namespace kr::save {
namespace {

using graphics::LayerNode;

// An empty folder gives the name alone, and a folder already ending in '/' gets no second one:
// "saves" and "a.sd" give "saves/a.sd".
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A save file read at the offsets the format needs. A small file is read
// whole at once: one read costs less than one for each block header.
class FileSource final : public ImageSource {
 public:
  // Files up to 64 KiB are read whole in the constructor; larger ones are read at each offset a
  // Read asks for.
  static constexpr uint64_t kReadWhole = 64 << 10;

  explicit FileSource(std::unique_ptr<platform::ReadableFile> file) : file_(std::move(file)) {
    if (file_->size() <= kReadWhole) {
      whole_.resize(static_cast<size_t>(file_->size()));
      // A failed or short whole read leaves read_whole_ false, so every Read falls back to the
      // file itself and the failure costs only speed.
      if (file_->ReadAt(0, whole_) != 0) whole_.clear();
      read_whole_ = whole_.size() == file_->size();
    }
  }
  uint64_t size() const override { return file_->size(); }
  bool Read(uint64_t offset, std::span<uint8_t> out) override {
    if (!read_whole_) return file_->ReadAt(offset, out) == 0;
    if (offset > whole_.size() || whole_.size() - offset < out.size()) return false;
    std::copy_n(whole_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
  }

 private:
  std::unique_ptr<platform::ReadableFile> file_;
  std::vector<uint8_t> whole_;
  bool read_whole_ = false;
};

// The index is parsed again on every call, so each block read validates the whole table first; an
// index error passes through unchanged.
Result<Block> ReadFrom(ImageSource& source, uint32_t number) {
  Result<SaveIndex> index = ReadSaveIndex(source);
  if (!index.ok()) return index.error();
  return ReadBlock(source, *index, number);
}

}  // namespace

// Example: "dir/a" has its '/' turned into '\' and fails with 102150, "game" becomes "game.sd",
// and "a.b" keeps its own extension. The length limit is checked before ".sd" is added, so a
// 32-byte name without a dot leaves as 35 bytes.
Result<std::string> SaveFileName(std::string_view name) {
  std::string n(name.substr(0, name.find('\0')));
  bool has_extension = false, folder = false;
  for (size_t i = 0; i < n.size(); ++i) {
    if (sjis::IsLeadByte(n[i])) {
      ++i;  // a trail byte is never a separator or a dot
      continue;
    }
    if (n[i] == '/') n[i] = '\\';
    if (n[i] == '\\') folder = true;
    if (n[i] == '.') has_extension = true;
  }
  if (n.size() > kMaxSaveName) return Error(kErrorNameTooLong);
  // "." and ".." would name the save folder itself or the one above it.
  if (folder || (!n.empty() && n.find_first_not_of('.') == std::string::npos)) return Error(kErrorNameHasFolder);
  if (!has_extension) n += ".sd";
  return n;
}

SaveData::SaveData(graphics::LayerSpace* layers, platform::Storage& storage, std::string folder)
    : layers_(layers), storage_(storage), folder_(std::move(folder)) {}

// --- Building blocks ------------------------------------------------------------------

Result<LayerNode*> SaveData::FindLayer(std::string_view name, std::optional<int64_t> number, std::string* path) {
  // The name and the optional number are joined into the name the layer commands use; with no
  // layer tree, that joined name is what the not-found error carries.
  const std::string full = graphics::LayerCommandName(name, number);
  if (layers_ == nullptr) return Error(kErrorNameNotFound, {full});
  Result<graphics::ResolvedLayerPath> resolved = layers_->ResolveLayerPath(full, false);
  if (!resolved.ok()) return resolved.error();
  LayerNode* node = layers_->FindLayer(resolved->path,
                                       resolved->is_set ? graphics::LayerFind::kSet : graphics::LayerFind::kLayer);
  // The root and nodes without a record are refused as not found, and the error then names the
  // resolved path, not the script's text.
  if (node == nullptr || graphics::RecordOf(node) == nullptr || node == layers_->root())
    return Error(kErrorNameNotFound, {resolved->path});
  *path = resolved->path;
  return node;
}

// A layer with no picture yet is saved as zero bytes of its full size, so the block still records
// width and height; an empty result from LayerBlock, which it gives for sizes it cannot encode or
// a failed compression, becomes 108070.
Result<std::vector<uint8_t>> SaveData::PictureBody(const LayerNode* layer) {
  const graphics::LayerRecord& rec = *graphics::RecordOf(layer);
  std::vector<uint8_t> blank;
  std::span<const uint8_t> pixels;
  if (graphics::HasImage(rec)) {
    pixels = std::span<const uint8_t>(rec.pixels.data(), graphics::ImageBytes(rec));
  } else {
    blank.assign(graphics::ImageBytes(rec), 0);  // a layer without a picture yet
    pixels = blank;
  }
  std::vector<uint8_t> body = encoder_.LayerBlock(rec.width, rec.height, pixels);
  if (body.empty()) return Error(kErrorDataTooLarge);
  return body;
}

Result<std::vector<uint8_t>> SaveData::ArchiveBody() {
  std::vector<uint8_t> body = encoder_.ArchiveBlock(slots_);
  if (body.empty()) return Error(kErrorDataTooLarge);
  return body;
}

// --- Writing ------------------------------------------------------------------------

Status SaveData::WriteFile(const std::string& name) {
  // The Shift-JIS name goes to FindFileName as UTF-8, and the name it returns is used for both the
  // read and the write.
  const std::string actual = FindFileName(storage_, folder_, sjis::ToUtf8(name));
  std::unique_ptr<platform::ReadableFile> file;
  std::vector<uint8_t> image;
  const int e = storage_.OpenRead(Join(folder_, actual), &file);
  // A missing file gets a new image of the pending blocks alone; any other open error is reported
  // with its system number; an existing file must parse and merge first, so a damaged old file
  // fails before anything is written.
  if (e == ENOENT) {
    image = NewSaveImage(pending_);
  } else if (e != 0) {
    return Error(kBoxRuntime, {int64_t{e}});
  } else {
    FileSource old(std::move(file));
    Result<SaveIndex> index = ReadSaveIndex(old);
    if (!index.ok()) return index.error();
    Result<std::vector<uint8_t>> merged = MergedSaveImage(old, *index, pending_);
    if (!merged.ok()) return merged.error();
    image = std::move(*merged);
  }
  if (image.size() > kMaxSaveFileBytes) return Error(kErrorDataTooLarge);
  if (const int w = WriteFileSafely(storage_, folder_, actual, image); w != 0) return Error(kBoxRuntime, {int64_t{w}});
  return {};
}

void SaveData::WriteSlot(int b) {
  // A memory slot is rebuilt from the pending blocks alone, and keeps the
  // blocks up to 1022.
  PendingBlocks kept;
  for (const auto& [n, body] : pending_)
    if (n <= kMaxSlotBlock) kept.emplace(n, body);
  // The slot's earlier image is replaced, not merged, and b is not range-checked here, so it must
  // already be within 0..499.
  slots_[static_cast<size_t>(b)] = NewSaveImage(kept);
}

// --- Reading ------------------------------------------------------------------------

Result<Block> SaveData::ReadFileBlock(const std::string& name, uint32_t number) {
  const std::string actual = FindFileName(storage_, folder_, sjis::ToUtf8(name));
  std::unique_ptr<platform::ReadableFile> file;
  if (storage_.OpenRead(Join(folder_, actual), &file) != 0) return Error(kErrorFileMissing);
  FileSource source(std::move(file));
  return ReadFrom(source, number);
}

Result<Block> SaveData::ReadSlotBlock(int b, uint32_t number) {
  // A slot never written is an empty vector; one empty image, built once, stands in for it, so
  // reading it yields the missing-block error rather than a bad magic.
  static const std::vector<uint8_t> empty_slot = NewSaveImage({});
  const std::vector<uint8_t>& s = slots_[static_cast<size_t>(b)];
  SpanSource source(s.empty() ? std::span<const uint8_t>(empty_slot) : std::span<const uint8_t>(s));
  return ReadFrom(source, number);
}

Status SaveData::RestoreSlots(const BlockView& block) {
  if (!IsArchiveHeader(block.header)) return Error(kBoxArchive);
  Result<std::vector<std::vector<uint8_t>>> slots = ReadArchive(block.body);
  if (!slots.ok()) return slots.error();
  // Slots are replaced only after ReadArchive has decoded every entry, which is what keeps the
  // restore all or none.
  for (size_t b = 0; b < slots_.size(); ++b) slots_[b] = std::move((*slots)[b]);
  return {};
}

Status SaveData::LoadPicture(const BlockView& block, LayerNode* node, const std::string& path) {
  if (block.header.kind != kKindLayer) return Error(kErrorNotPicture);
  Result<std::vector<uint8_t>> payload = UncompressPayload(block);
  if (!payload.ok()) return payload.error();
  Result<LayerPicture> pic = ReadLayerPayload(*payload);
  if (!pic.ok()) return pic.error();
  // The pixels are made before the layer goes, so a picture that is too
  // large leaves the layer as it was.
  Result<core::PixelBuffer> buffer = core::TryAllocPixels(pic->width, pic->height);
  if (!buffer.ok()) return buffer.error();
  std::memcpy(buffer->data(), pic->pixels.data(), pic->pixels.size());

  // The layer is deleted and made again in its place: same path, same
  // priority, a fresh record with the saved size and pixels.
  const bool is_set = node->is_group();
  const int64_t priority = node->order();
  graphics::MarkLayerArea(node);
  layers_->DeleteLayer(node);
  Result<LayerNode*> made = layers_->CreateLayerNode(path, is_set, priority);
  if (!made.ok()) return made.error();
  graphics::LayerRecord* rec = layers_->CreateLayerRecord(*made);
  graphics::ReplacePicture(*rec, std::move(*buffer), pic->width, pic->height);
  // A remade set marks its whole record as damaged and resized and marks its parents; a plain
  // layer marks its own area.
  if (is_set) {
    rec->damage_present = 1;
    rec->resized = 1;
    rec->damage_rect = graphics::Whole(*rec);
    graphics::MarkParents(*made);
  } else {
    graphics::MarkLayerArea(*made);
  }
  return {};
}

}  // namespace kr::save
