#include "save/save_data.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "base/sjis.h"
#include "graphics/damage.h"
#include "graphics/layer_commands.h"
#include "graphics/layer_tree.h"
#include "graphics/pixel_buffer.h"
#include "platform/storage.h"
#include "save/save_storage.h"
#include "vm/machine.h"

namespace kr::save {
namespace {

namespace sa = save_arg;
using graphics::LayerNode;

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The command that declares (re-dimensions) variables of a type, whose name
// the type-mismatch error shows.
int DeclarationCommand(uint8_t type) {
  switch (type) {
    case kTypeInteger:
      return 50;
    case kTypeFloat:
      return 25;
    case kTypeText:
      return 92;
    default:
      return -1;
  }
}

// The number of the C run-time text (the 37 texts of the command list) for
// an error number of this system. The numbers 1..34 are the same on both;
// the rest that have a text of their own are mapped, a full disk quota is a
// full disk; -1 when the command list has no text for it.
int RuntimeErrorNumber(int e) {
  if (e >= 0 && e <= 34) return e;
  if (e == EDEADLK) return 36;
  if (e == EDQUOT) return 28;
  return -1;
}

// A save file read at the offsets the format needs. A small file is read
// whole at once: one read costs less than one for each block header.
class FileSource final : public ImageSource {
 public:
  static constexpr uint64_t kReadWhole = 64 << 10;

  explicit FileSource(std::unique_ptr<platform::ReadableFile> file) : file_(std::move(file)) {
    if (file_->size() <= kReadWhole) {
      whole_.resize(static_cast<size_t>(file_->size()));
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

const std::string& MemoryName() {
  static const std::string name = "(mem)";
  return name;
}

}  // namespace

struct SaveData::Target {
  vm::VarRef ref;
  vm::Variable* var = nullptr;  // a script variable; null for a system variable
  uint8_t type = 0;
  uint8_t dim_count = 0;
  std::array<uint32_t, 9> dims{};
  std::span<const uint32_t> shape() const { return {dims.data(), dim_count}; }
};

struct SaveData::CheckedPayload {
  std::vector<uint8_t> bytes;
  VariablePayload view;  // into bytes
};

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

SaveData::SaveData(vm::Machine& machine, graphics::LayerSpace* layers, platform::Storage& storage,
                   std::string save_folder)
    : m_(machine), layers_(layers), storage_(storage), folder_(std::move(save_folder)) {}

// --- Reports -------------------------------------------------------------------------

uint8_t SaveData::Fail(const Error& error) {
  if (error.number < 0) {
    m_.errors().MessageBox("", BoxText(error, current_name_));
    return vm::kYieldError;
  }
  switch (error.number) {
    case kErrorBlockMissing:
      return m_.Fail(error.number, {std::string(m_.CommandName(command_)),
                                    std::string(m_.ArgumentName(command_, sa::kBlock))});
    default:
      m_.errors().Report(error, true, true);
      return vm::kYieldError;
  }
}

uint8_t SaveData::ShowRuntimeError(int error_number) {
  std::string text(m_.RuntimeErrorText(RuntimeErrorNumber(error_number)));
  if (text.empty()) text = std::strerror(error_number);
  m_.errors().MessageBox("", text);
  return vm::kYieldError;
}

bool SaveData::CheckSlot(const std::optional<int64_t>& slot, int command, bool allow_archive) {
  if (!slot || (*slot >= 0 && *slot < kMemorySlots) || (allow_archive && *slot == kArchiveSlot)) return true;
  m_.Fail(kErrorArgumentRange, {std::string(m_.CommandName(command)), std::string(m_.ArgumentName(command, sa::kSlot)),
                                *slot, int64_t{0}, int64_t{kMemorySlots - 1}});
  return false;
}

std::optional<uint32_t> SaveData::BlockNumber(int64_t value, int command) {
  // The argument check compares the low 32 bits, which are the number.
  const uint32_t n = static_cast<uint32_t>(value);
  if (n >= 1 && n <= kMaxBlock) return n;
  m_.Fail(kErrorArgumentRange, {std::string(m_.CommandName(command)), std::string(m_.ArgumentName(command, sa::kBlock)),
                                value, int64_t{1}, int64_t{kMaxBlock}});
  return std::nullopt;
}

namespace {

// The layer a save or load command names, reported (fatally) when the name
// is refused or nothing of that name exists.
LayerNode* FindNamedLayer(vm::Machine& m, graphics::LayerSpace* layers, int command, const std::string& name,
                          const std::optional<int64_t>& number, std::string* path_out) {
  const std::string full = graphics::LayerCommandName(name, number);
  if (layers == nullptr) {
    m.Fail(kErrorNameNotFound, {std::string(m.CommandName(command)), full});
    return nullptr;
  }
  Result<graphics::ResolvedLayerPath> path = layers->ResolveLayerPath(full, false);
  if (!path.ok()) {
    m.errors().Report(path.error(), true, true);
    return nullptr;
  }
  LayerNode* node = layers->FindLayer(path->path, path->is_set ? graphics::LayerFind::kSet : graphics::LayerFind::kLayer);
  if (node == nullptr || graphics::RecordOf(node) == nullptr || node == layers->root()) {
    m.Fail(kErrorNameNotFound, {std::string(m.CommandName(command)), path->path});
    return nullptr;
  }
  *path_out = path->path;
  return node;
}

}  // namespace

// --- Save ----------------------------------------------------------------------------

// The values of a system variable, read through the engine's getters.
struct SaveData::SystemValues {
  std::array<uint32_t, 9> dims{1};
  std::vector<int64_t> ints;
  std::vector<double> floats;
  std::vector<std::string> texts;
};

void SaveData::AppendVariableBody(const vm::VarRef& ref, std::vector<uint8_t>* out) {
  const uint16_t number = static_cast<uint16_t>(ref.number);
  if (ref.number >= vm::kFirstScriptVariable) {
    const vm::Variable* v = m_.vars().Find(ref.number);
    if (v == nullptr) return;
    VariableData d;
    d.type = v->type;
    if (ref.whole) {
      d.dims = std::span<const uint32_t>(v->dims.data(), v->dim_count);
      d.ints = v->ints;
      d.floats = v->floats;
      d.texts = v->texts;
      encoder_.AppendVariableBlock(number, d, out);
      return;
    }
    // One element; an index outside the variable saves what reading it
    // gives: 0, 0.0 or the empty text.
    const bool inside = ref.element >= 0 && ref.element < v->count;
    const size_t e = inside ? static_cast<size_t>(ref.element) : 0;
    const int64_t zero_int = 0;
    const double zero_float = 0;
    static const std::string empty;
    d.ints = inside && v->type == kTypeInteger ? std::span(&v->ints[e], 1) : std::span(&zero_int, 1);
    d.floats = inside && v->type == kTypeFloat ? std::span(&v->floats[e], 1) : std::span(&zero_float, 1);
    d.texts = inside && v->type == kTypeText ? std::span(&v->texts[e], 1) : std::span(&empty, 1);
    encoder_.AppendVariableBlock(number, d, out);
    return;
  }
  // A system variable: its values come from the engine's getters.
  SystemValues values;
  VariableData d;
  d.type = m_.TypeOf(ref.number);
  uint8_t dim_count = 1;
  if (const vm::Variable* rec = m_.vars().Find(ref.number); rec != nullptr && rec->dim_count > 0) {
    values.dims = rec->dims;
    dim_count = rec->dim_count;
  }
  int64_t count = 1;
  if (ref.whole) {
    d.dims = std::span<const uint32_t>(values.dims.data(), dim_count);
    Result<int64_t> c = vm::ElementCount(d.dims);
    count = c.ok() ? *c : 1;
  }
  for (int64_t i = 0; i < count; ++i) {
    const int64_t e = ref.whole ? i : ref.element;
    if (d.type == kTypeInteger) values.ints.push_back(m_.SystemInteger(ref.number, e));
    if (d.type == kTypeFloat) values.floats.push_back(m_.SystemFloat(ref.number, e));
    if (d.type == kTypeText) m_.SystemText(ref.number, e, &values.texts.emplace_back());
  }
  d.ints = values.ints;
  d.floats = values.floats;
  d.texts = values.texts;
  encoder_.AppendVariableBlock(number, d, out);
}

std::vector<uint8_t> SaveData::VariableSetBody(uint8_t cls, uint8_t type) {
  std::vector<uint8_t> set;
  BlockEncoder::StartVariableSet(&set);
  const vm::VariableStore& vars = m_.vars();
  for (uint32_t n = vm::kFirstScriptVariable; n < vars.size(); ++n) {
    const vm::Variable& v = vars.At(n);
    if (v.cls == cls && v.type == type) AppendVariableBody(vm::VarRef{n, 0, 1, 0}, &set);
  }
  BlockEncoder::FinishVariableSet(&set);
  return set;
}

uint8_t SaveData::Save(const SaveRequest& r) {
  command_ = kSaveCommand;
  current_name_.clear();
  try {
    // 1. The layer, 2. the file name.
    LayerNode* node = nullptr;
    std::string layer_path;
    if (r.layer) {
      node = FindNamedLayer(m_, layers_, kSaveCommand, *r.layer, r.layer_number, &layer_path);
      if (node == nullptr) return vm::kYieldError;
    }
    std::string name;
    if (r.file) {
      Result<std::string> n = SaveFileName(*r.file);
      if (!n.ok()) return Fail(n.error());
      name = std::move(*n);
      current_name_ = name;
    }
    if (!CheckSlot(r.slot, kSaveCommand, true)) return vm::kYieldError;
    const bool archive = r.slot == kArchiveSlot;

    // 3. Block 1024 from the memory slots, or 4. the block of the command.
    std::optional<uint32_t> number;
    if (archive) {
      number = kArchiveBlock;
    } else if (r.block) {
      number = BlockNumber(*r.block, kSaveCommand);
      if (!number) return vm::kYieldError;
    }
    if (number && pending_.count(*number)) {
      return m_.Fail(kErrorBlockPending, {std::string(m_.CommandName(kSaveCommand)),
                                          std::string(m_.ArgumentName(kSaveCommand, sa::kBlock)), int64_t{*number}});
    }
    if (number) {
      std::vector<uint8_t> body;
      if (archive) {
        body = encoder_.ArchiveBlock(slots_);
      } else if (r.set_class != 0) {
        body = VariableSetBody(r.set_class, r.set_type);
      } else if (node != nullptr) {
        const graphics::LayerRecord& rec = *graphics::RecordOf(node);
        std::vector<uint8_t> blank;
        std::span<const uint8_t> pixels;
        if (graphics::HasImage(rec)) {
          pixels = std::span<const uint8_t>(rec.pixels.data(), graphics::ImageBytes(rec));
        } else {
          blank.assign(graphics::ImageBytes(rec), 0);  // a layer without a picture yet
          pixels = blank;
        }
        body = encoder_.LayerBlock(rec.width, rec.height, pixels);
        if (body.empty()) return Fail(Error(kErrorDataTooLarge));
      } else if (r.variable) {
        AppendVariableBody(*r.variable, &body);
      }
      if (archive && body.empty()) return Fail(Error(kErrorDataTooLarge));
      if (!body.empty()) pending_[*number] = std::move(body);
    }

    // 5. Writing, 6. and the pending blocks are gone, written or not.
    const bool to_slot = r.slot && !archive;
    if (!r.file && !to_slot) return vm::kContinue;
    bool ok = true;
    if (r.file) ok = WriteFile(name);
    if (to_slot && !m_.stopped()) WriteSlot(static_cast<int>(*r.slot));
    pending_.clear();
    return ok ? vm::kContinue : vm::kYieldError;
  } catch (const std::bad_alloc&) {
    pending_.clear();
    return Fail(Error(kBoxMemory));
  }
}

bool SaveData::WriteFile(const std::string& name) {
  const std::string actual = FindFileName(storage_, folder_, sjis::ToUtf8(name));
  std::unique_ptr<platform::ReadableFile> file;
  std::vector<uint8_t> image;
  const int e = storage_.OpenRead(Join(folder_, actual), &file);
  if (e == ENOENT) {
    image = NewSaveImage(pending_);
  } else if (e != 0) {
    return ShowRuntimeError(e), false;
  } else {
    FileSource old(std::move(file));
    Result<SaveIndex> index = ReadSaveIndex(old);
    if (!index.ok()) return Fail(index.error()), false;
    Result<std::vector<uint8_t>> merged = MergedSaveImage(old, *index, pending_);
    if (!merged.ok()) return Fail(merged.error()), false;
    image = std::move(*merged);
  }
  if (image.size() > kMaxSaveFileBytes) return Fail(Error(kErrorDataTooLarge)), false;
  if (const int w = WriteFileSafely(storage_, folder_, actual, image); w != 0) return ShowRuntimeError(w), false;
  return true;
}

void SaveData::WriteSlot(int b) {
  // A memory slot is rebuilt from the pending blocks alone, and keeps the
  // blocks up to 1022.
  PendingBlocks kept;
  for (const auto& [n, body] : pending_)
    if (n <= kMaxSlotBlock) kept.emplace(n, body);
  slots_[static_cast<size_t>(b)] = NewSaveImage(kept);
}

// --- Load ----------------------------------------------------------------------------

uint8_t SaveData::Load(const LoadRequest& r) {
  command_ = kLoadCommand;
  current_name_.clear();
  try {
    LayerNode* node = nullptr;
    std::string layer_path;
    if (r.layer) {
      node = FindNamedLayer(m_, layers_, kLoadCommand, *r.layer, r.layer_number, &layer_path);
      if (node == nullptr) return vm::kYieldError;
    }
    std::string name;
    if (r.file) {
      Result<std::string> n = SaveFileName(*r.file);
      if (!n.ok()) return Fail(n.error());
      name = std::move(*n);
    }
    if (!CheckSlot(r.slot, kLoadCommand, false)) return vm::kYieldError;

    // The image: a memory slot instead of the file when one is given.
    std::unique_ptr<platform::ReadableFile> file;
    std::unique_ptr<ImageSource> source;
    static const std::vector<uint8_t> empty_slot = NewSaveImage({});
    if (r.slot) {
      current_name_ = MemoryName();
      const std::vector<uint8_t>& s = slots_[static_cast<size_t>(*r.slot)];
      source = std::make_unique<SpanSource>(s.empty() ? std::span<const uint8_t>(empty_slot) : std::span<const uint8_t>(s));
    } else if (r.file) {
      current_name_ = name;
      const std::string actual = FindFileName(storage_, folder_, sjis::ToUtf8(name));
      if (storage_.OpenRead(Join(folder_, actual), &file) != 0) {
        return m_.Fail(kErrorFileMissing, {std::string(m_.CommandName(kLoadCommand)),
                                           std::string(m_.ArgumentName(kLoadCommand, sa::kFile)), name});
      }
      source = std::make_unique<FileSource>(std::move(file));
    } else {
      return vm::kContinue;  // nothing to read from
    }

    Result<SaveIndex> index = ReadSaveIndex(*source);
    if (!index.ok()) return Fail(index.error());
    uint32_t number = 0;
    if (r.block) {
      std::optional<uint32_t> n = BlockNumber(*r.block, kLoadCommand);
      if (!n) return vm::kYieldError;
      number = *n;
    }
    Result<Block> read = ReadBlock(*source, *index, number);
    if (!read.ok()) return Fail(read.error());
    const BlockView block = read->view();

    if (number == kArchiveBlock) return LoadArchive(block);
    if (node != nullptr) return LoadPicture(block, node, layer_path);
    switch (block.header.kind) {
      case kKindLayer:
        return Fail(Error(kErrorPictureIntoVariable));
      case kKindVariable:
        return r.variable ? LoadVariable(block, *r.variable) : vm::kContinue;
      case kKindVariableSet:
        return LoadVariableSet(block);
      default:
        return Fail(Error(kErrorDamaged));
    }
  } catch (const std::bad_alloc&) {
    return Fail(Error(kBoxMemory));
  }
}

uint8_t SaveData::LoadArchive(const BlockView& block) {
  if (!IsArchiveHeader(block.header)) return Fail(Error(kBoxArchive));
  Result<std::vector<std::vector<uint8_t>>> slots = ReadArchive(block.body);
  if (!slots.ok()) return Fail(slots.error());
  for (size_t b = 0; b < slots_.size(); ++b) slots_[b] = std::move((*slots)[b]);
  return vm::kContinue;
}

uint8_t SaveData::LoadPicture(const BlockView& block, void* node_ptr, const std::string& path) {
  if (block.header.kind != kKindLayer) return Fail(Error(kErrorNotPicture));
  Result<std::vector<uint8_t>> payload = UncompressPayload(block);
  if (!payload.ok()) return Fail(payload.error());
  Result<LayerPicture> pic = ReadLayerPayload(*payload);
  if (!pic.ok()) return Fail(pic.error());
  // The pixels are made before the layer goes, so a picture that is too
  // large leaves the layer as it was.
  Result<graphics::PixelBuffer> buffer = graphics::TryAllocPixels(pic->width, pic->height);
  if (!buffer.ok()) {
    graphics::ReportAllocFailure(m_.errors(), buffer.error());
    return vm::kYieldError;
  }
  std::memcpy(buffer->data(), pic->pixels.data(), pic->pixels.size());

  // The layer is deleted and made again in its place: same path, same
  // priority, a fresh record with the saved size and pixels.
  auto* node = static_cast<LayerNode*>(node_ptr);
  const bool is_set = node->is_group();
  const int64_t priority = node->order();
  graphics::MarkLayerArea(node);
  layers_->DeleteLayer(node);
  Result<LayerNode*> made = layers_->CreateLayerNode(path, is_set, priority);
  if (!made.ok()) return Fail(made.error());
  graphics::LayerRecord* rec = layers_->CreateLayerRecord(*made);
  graphics::ReplacePicture(*rec, std::move(*buffer), pic->width, pic->height);
  if (is_set) {
    rec->damage_present = 1;
    rec->resized = 1;
    rec->damage_rect = graphics::Whole(*rec);
    graphics::MarkParents(*made);
  } else {
    graphics::MarkLayerArea(*made);
  }
  return vm::kContinue;
}

bool SaveData::Check(std::span<const uint8_t> payload, const Target& t, CheckedPayload* out) {
  Result<VariablePayload> p = CheckVariablePayload(payload, {t.type, t.ref.whole != 0, t.shape()});
  if (p.ok()) {
    out->view = *p;
    return true;
  }
  if (p.error().number == kErrorTypeMismatch) {
    m_.Fail(kErrorTypeMismatch,
            {std::string(m_.CommandName(command_)), std::string(m_.CommandName(DeclarationCommand(t.type)))});
  } else {
    Fail(p.error());
  }
  return false;
}

void SaveData::Store(const Target& t, const CheckedPayload& c) {
  const VariablePayload& p = c.view;
  if (t.var != nullptr) {
    vm::Variable& v = *t.var;
    const bool whole = t.ref.whole != 0;
    const int64_t first = whole ? 0 : t.ref.element;
    if (first < 0 || first + p.count > v.count) return;  // an element outside the variable: ignored
    const size_t at = static_cast<size_t>(first);
    if (p.type == kTypeInteger) {
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v.ints[at], p.data.data(), static_cast<size_t>(p.count) * 8);
      } else {
        for (int64_t i = 0; i < p.count; ++i) v.ints[at + static_cast<size_t>(i)] = PayloadInteger(p, i);
      }
    } else if (p.type == kTypeFloat) {
      for (int64_t i = 0; i < p.count; ++i) v.floats[at + static_cast<size_t>(i)] = PayloadFloat(p, i);
    } else {
      ForEachPayloadText(p, [&](int64_t i, std::string_view text) {
        v.texts[at + static_cast<size_t>(i)].assign(text.data(), text.size());
      });
    }
    return;
  }
  // A system variable: through the stores of the machine, which know the
  // writable numbers and report the others.
  for (int64_t i = 0; i < p.count && !m_.stopped(); ++i) {
    const vm::VarRef ref{t.ref.number, t.ref.whole ? i : t.ref.element, 0, 0};
    if (p.type == kTypeInteger) m_.StoreInteger(ref, PayloadInteger(p, i));
    if (p.type == kTypeFloat) m_.StoreFloat(ref, PayloadFloat(p, i));
  }
  if (p.type == kTypeText) {
    ForEachPayloadText(p, [&](int64_t i, std::string_view text) {
      if (!m_.stopped()) m_.StoreText(vm::VarRef{t.ref.number, t.ref.whole ? i : t.ref.element, 0, 0}, text);
    });
  }
}

uint8_t SaveData::LoadVariable(const BlockView& block, const vm::VarRef& ref) {
  Result<std::vector<uint8_t>> payload = UncompressPayload(block);
  if (!payload.ok()) return Fail(payload.error());
  Target t;
  t.ref = ref;
  if (ref.number >= vm::kFirstScriptVariable) {
    t.var = m_.vars().Find(ref.number);
    if (t.var == nullptr) return Fail(Error(kErrorDamaged));
    t.type = t.var->type;
    t.dims = t.var->dims;
    t.dim_count = t.var->dim_count;
  } else {
    t.type = m_.TypeOf(ref.number);
    t.dims = {1};
    t.dim_count = 1;
    if (const vm::Variable* rec = m_.vars().Find(ref.number); rec != nullptr && rec->dim_count > 0) {
      t.dims = rec->dims;
      t.dim_count = rec->dim_count;
    }
  }
  CheckedPayload c;
  c.bytes = std::move(*payload);
  if (!Check(c.bytes, t, &c)) return vm::kYieldError;
  Store(t, c);
  return vm::kContinue;
}

uint8_t SaveData::LoadVariableSet(const BlockView& block) {
  Result<std::vector<BlockView>> parts = SplitVariableSet(block.stored);
  if (!parts.ok()) return Fail(parts.error());
  // Every member is read and checked before the first is stored, so a bad
  // member leaves all the variables as they were.
  std::vector<std::pair<Target, CheckedPayload>> members;
  members.reserve(parts->size());
  for (const BlockView& part : *parts) {
    Target t;
    t.ref = vm::VarRef{part.header.variable, 0, 1, 0};
    t.var = part.header.variable >= vm::kFirstScriptVariable ? m_.vars().Find(part.header.variable) : nullptr;
    if (t.var == nullptr) return Fail(Error(kErrorDamaged));
    t.type = t.var->type;
    t.dims = t.var->dims;
    t.dim_count = t.var->dim_count;
    Result<std::vector<uint8_t>> payload = UncompressPayload(part);
    if (!payload.ok()) return Fail(payload.error());
    CheckedPayload c;
    c.bytes = std::move(*payload);
    if (!Check(c.bytes, t, &c)) return vm::kYieldError;
    members.emplace_back(t, std::move(c));
  }
  for (const auto& [t, c] : members) Store(t, c);
  return vm::kYield;
}

}  // namespace kr::save
