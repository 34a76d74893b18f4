/*
 * Carries out the script commands save, load and save_discard. Each handler parses the machine's
 * arguments into a request for SaveCommands. Save builds one block (a variable, the variables of a
 * class and type, a layer's picture, or all memory slots) and leaves it pending in data_. When a
 * file or memory slot is named, it writes every pending block there and discards them. Load reads
 * one block from a slot or file and restores it into a layer, the slots, a variable or every
 * member of a variable set. command_ and name_ are set at the start of each command because Fail
 * builds its reports from them.
 */
#include "save/save_command_handlers.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "core/error_numbers.h"
#include "core/pixel_buffer.h"
#include "vm/machine.h"

namespace kr::save {
namespace {

namespace sa = save_arg;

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
    // Any other type has no declaring command, and -1 is what CommandName is then given.
    default:
      return -1;
  }
}

// The number of the C run-time text (the 37 texts of the command list) for
// an error number of this system. The numbers 1..34 are the same on both;
// the rest that have a text of their own are mapped, a full disk quota is a
// full disk; -1 when the command list has no text for it.
int RuntimeErrorNumber(int64_t e) {
  // Values 0..34 pass through unchanged, and the two mapped ones are translated. Anything else
  // gives -1, for which Fail falls back to strerror when the command list yields no text.
  if (e >= 0 && e <= 34) return static_cast<int>(e);
  if (e == EDEADLK) return 36;
  if (e == EDQUOT) return 28;
  return -1;
}

// Stands as the file name in reports of a load from a memory slot.
const std::string& MemoryName() {
  static const std::string name = "(mem)";
  return name;
}

}  // namespace

// Where a load writes: the reference, the script variable if there is one, and the type and shape
// the payload must match.
struct SaveCommands::Target {
  vm::VarRef ref;
  vm::Variable* var = nullptr;  // a script variable; null for a system variable
  uint8_t type = 0;
  uint8_t dim_count = 0;
  std::array<uint32_t, 9> dims{};
  std::span<const uint32_t> shape() const { return {dims.data(), dim_count}; }
};

// view points into bytes. Moving the struct keeps the vector's buffer and so the view, as
// LoadVariableSet relies on.
struct SaveCommands::CheckedPayload {
  std::vector<uint8_t> bytes;
  VariablePayload view;  // into bytes
};

// --- Reports -------------------------------------------------------------------------

uint8_t SaveCommands::Fail(const Error& error) {
  // Names come from command_, so every caller must have set it first.
  const std::string command(m_.CommandName(command_));
  auto argument = [&](int id) { return std::string(m_.ArgumentName(command_, id)); };
  switch (error.number) {
    case kBoxRuntime: {
      // The first argument carries the system error number, and a report without arguments counts
      // as 0.
      const int64_t e = error.args.empty() ? 0 : std::get<int64_t>(error.args[0]);
      std::string text(m_.RuntimeErrorText(RuntimeErrorNumber(e)));
      if (text.empty()) text = std::strerror(static_cast<int>(e));
      m_.errors().MessageBox("", text);
      return vm::kYieldError;
    }
    case kErrorBlockMissing:
      return m_.Fail(error.number, {command, argument(sa::kBlock)});
    case kErrorFileMissing:
      return m_.Fail(error.number, {command, argument(sa::kFile), name_});
    case kErrorNameNotFound:
      // The name that was not found is shown, or an empty text when the error has none.
      return m_.Fail(error.number, {command, error.args.empty() ? FormatArg(std::string()) : error.args[0]});
    case core::kErrorOutOfMemory:
    case core::kErrorFileMemory:
      // A picture too large or too big for memory: the size message first.
      core::ReportAllocFailure(m_.errors(), error);
      return vm::kYieldError;
    default:
      break;
  }
  // Negative numbers are plain message boxes whose text BoxText builds with the current file name.
  if (error.number < 0) {
    m_.errors().MessageBox("", BoxText(error, name_));
    return vm::kYieldError;
  }
  m_.errors().Report(error, true, true);
  return vm::kYieldError;
}

bool SaveCommands::CheckSlot(const std::optional<int64_t>& slot, int command, bool allow_archive) {
  // No slot passes, as do 0..kMemorySlots-1 and, for save only, kArchiveSlot. The range in the
  // report leaves the archive slot out.
  if (!slot || (*slot >= 0 && *slot < kMemorySlots) || (allow_archive && *slot == kArchiveSlot)) return true;
  m_.Fail(kErrorArgumentRange, {std::string(m_.CommandName(command)), std::string(m_.ArgumentName(command, sa::kSlot)),
                                *slot, int64_t{0}, int64_t{kMemorySlots - 1}});
  return false;
}

std::optional<uint32_t> SaveCommands::BlockNumber(int64_t value, int command) {
  // The argument check compares the low 32 bits, which are the number.
  const uint32_t n = static_cast<uint32_t>(value);
  if (n >= 1 && n <= kMaxBlock) return n;
  m_.Fail(kErrorArgumentRange, {std::string(m_.CommandName(command)), std::string(m_.ArgumentName(command, sa::kBlock)),
                                value, int64_t{1}, int64_t{kMaxBlock}});
  return std::nullopt;
}

graphics::LayerNode* SaveCommands::FindLayer(int command, const std::string& name, const std::optional<int64_t>& number,
                                             std::string* path) {
  // Setting command_ here lets Fail name the right command when the layer is not found.
  command_ = command;
  Result<graphics::LayerNode*> node = data_.FindLayer(name, number, path);
  if (!node.ok()) {
    Fail(node.error());
    return nullptr;
  }
  return *node;
}

// --- Save ----------------------------------------------------------------------------

void SaveCommands::AppendVariableBody(const vm::VarRef& ref, std::vector<uint8_t>* out) {
  BlockEncoder& encoder = data_.encoder();
  const uint16_t number = static_cast<uint16_t>(ref.number);
  if (ref.number >= vm::kFirstScriptVariable) {
    const vm::Variable* v = m_.vars().Find(ref.number);
    // An unknown script variable appends nothing, so Save then leaves no block pending.
    if (v == nullptr) return;
    VariableData d;
    d.type = v->type;
    if (ref.whole) {
      d.dims = std::span<const uint32_t>(v->dims.data(), v->dim_count);
      d.ints = v->ints;
      d.floats = v->floats;
      d.texts = v->texts;
      encoder.AppendVariableBlock(number, d, out);
      return;
    }
    // One element; an index outside the variable saves what reading it
    // gives: 0, 0.0 or the empty text.
    const bool inside = ref.element >= 0 && ref.element < v->count;
    const size_t e = inside ? static_cast<size_t>(ref.element) : 0;
    const int64_t zero_int = 0;
    const double zero_float = 0;
    // The spans must point at values that live through AppendVariableBlock. The locals do, and the
    // static empty string serves the text case.
    static const std::string empty;
    d.ints = inside && v->type == kTypeInteger ? std::span(&v->ints[e], 1) : std::span(&zero_int, 1);
    d.floats = inside && v->type == kTypeFloat ? std::span(&v->floats[e], 1) : std::span(&zero_float, 1);
    d.texts = inside && v->type == kTypeText ? std::span(&v->texts[e], 1) : std::span(&empty, 1);
    encoder.AppendVariableBlock(number, d, out);
    return;
  }
  // A system variable: its values come from the engine's getters.
  std::array<uint32_t, 9> dims{1};
  uint8_t dim_count = 1;
  if (const vm::Variable* rec = m_.vars().Find(ref.number); rec != nullptr && rec->dim_count > 0) {
    dims = rec->dims;
    dim_count = rec->dim_count;
  }
  VariableData d;
  d.type = m_.TypeOf(ref.number);
  int64_t count = 1;
  if (ref.whole) {
    d.dims = std::span<const uint32_t>(dims.data(), dim_count);
    Result<int64_t> c = vm::ElementCount(d.dims);
    // When the element count cannot be computed, one element is read.
    count = c.ok() ? *c : 1;
  }
  std::vector<int64_t> ints;
  std::vector<double> floats;
  std::vector<std::string> texts;
  for (int64_t i = 0; i < count; ++i) {
    // A whole variable is read index by index, and a single element just once at its own index.
    const int64_t e = ref.whole ? i : ref.element;
    if (d.type == kTypeInteger) ints.push_back(m_.SystemInteger(ref.number, e));
    if (d.type == kTypeFloat) floats.push_back(m_.SystemFloat(ref.number, e));
    // Each text is filled in place in a new element at the end of texts.
    if (d.type == kTypeText) m_.SystemText(ref.number, e, &texts.emplace_back());
  }
  d.ints = ints;
  d.floats = floats;
  d.texts = texts;
  encoder.AppendVariableBlock(number, d, out);
}

std::vector<uint8_t> SaveCommands::VariableSetBody(uint8_t cls, uint8_t type) {
  std::vector<uint8_t> set;
  BlockEncoder::StartVariableSet(&set);
  const vm::VariableStore& vars = m_.vars();
  // Only script variables are searched, and each one whose class and type both match is appended.
  for (uint32_t n = vm::kFirstScriptVariable; n < vars.size(); ++n) {
    const vm::Variable& v = vars.At(n);
    if (v.cls == cls && v.type == type) AppendVariableBody(vm::VarRef{n, 0, 1, 0}, &set);
  }
  BlockEncoder::FinishVariableSet(&set);
  return set;
}

uint8_t SaveCommands::Save(const SaveRequest& r) {
  command_ = kSaveCommand;
  // Cleared so that a failure before the file name is known reports no stale name.
  name_.clear();
  try {
    // 1. The layer, 2. the file name.
    graphics::LayerNode* node = nullptr;
    std::string layer_path;
    if (r.layer) {
      node = FindLayer(kSaveCommand, *r.layer, r.layer_number, &layer_path);
      if (node == nullptr) return vm::kYieldError;
    }
    if (r.file) {
      Result<std::string> n = SaveFileName(*r.file);
      if (!n.ok()) return Fail(n.error());
      name_ = std::move(*n);
    }
    // The slot is checked after the layer and the file name, so their errors are reported first.
    if (!CheckSlot(r.slot, kSaveCommand, true)) return vm::kYieldError;
    // Only slot kArchiveSlot (99999) selects the archive, which saves all memory slots into
    // kArchiveBlock.
    const bool archive = r.slot == kArchiveSlot;

    // 3. Block 1024 from the memory slots, or 4. the block of the command.
    std::optional<uint32_t> number;
    if (archive) {
      number = kArchiveBlock;
    } else if (r.block) {
      number = BlockNumber(*r.block, kSaveCommand);
      if (!number) return vm::kYieldError;
    }
    // A block still pending cannot be built again until it is written or discarded. For example,
    // save block 3 twice without a file or slot reports it here.
    if (number && data_.IsPending(*number)) {
      return m_.Fail(kErrorBlockPending, {std::string(m_.CommandName(kSaveCommand)),
                                          std::string(m_.ArgumentName(kSaveCommand, sa::kBlock)), int64_t{*number}});
    }
    if (number) {
      // When none of the sources below is given, the body stays empty and nothing is made pending.
      Result<std::vector<uint8_t>> body = std::vector<uint8_t>();
      if (archive) {
        body = data_.ArchiveBody();
      } else if (r.set_class != 0) {
        body = VariableSetBody(r.set_class, r.set_type);
      } else if (node != nullptr) {
        body = data_.PictureBody(node);
      } else if (r.variable) {
        AppendVariableBody(*r.variable, &*body);
      }
      if (!body.ok()) return Fail(body.error());
      // An empty body is not made pending.
      if (!body->empty()) data_.SetPending(*number, std::move(*body));
    }

    // 5. Writing, 6. and the pending blocks are gone, written or not.
    const bool to_slot = r.slot && !archive;
    // With neither a file nor a memory slot, the blocks stay pending for a later save.
    if (!r.file && !to_slot) return vm::kContinue;
    Status written;
    if (r.file) written = data_.WriteFile(name_);
    if (to_slot) data_.WriteSlot(static_cast<int>(*r.slot));
    // The pending blocks are dropped whether or not the writes succeeded.
    data_.Discard();
    return written.ok() ? vm::kContinue : Fail(written.error());
  } catch (const std::bad_alloc&) {
    // Running out of memory also drops the pending blocks before the message box.
    data_.Discard();
    return Fail(Error(kBoxMemory));
  }
}

// --- Load ----------------------------------------------------------------------------

uint8_t SaveCommands::Load(const LoadRequest& r) {
  command_ = kLoadCommand;
  name_.clear();
  try {
    graphics::LayerNode* node = nullptr;
    std::string layer_path;
    if (r.layer) {
      node = FindLayer(kLoadCommand, *r.layer, r.layer_number, &layer_path);
      if (node == nullptr) return vm::kYieldError;
    }
    std::string name;
    if (r.file) {
      Result<std::string> n = SaveFileName(*r.file);
      if (!n.ok()) return Fail(n.error());
      name = std::move(*n);
    }
    // Load refuses the archive slot, and number stays 0 when no block is given.
    if (!CheckSlot(r.slot, kLoadCommand, false)) return vm::kYieldError;
    uint32_t number = 0;
    if (r.block) {
      std::optional<uint32_t> n = BlockNumber(*r.block, kLoadCommand);
      if (!n) return vm::kYieldError;
      number = *n;
    }

    // A memory slot is read instead of the file when one is given.
    Result<Block> read = Error(0);
    // A memory slot wins over a file when both are given.
    if (r.slot) {
      name_ = MemoryName();
      read = data_.ReadSlotBlock(static_cast<int>(*r.slot), number);
    } else if (r.file) {
      name_ = name;
      read = data_.ReadFileBlock(name, number);
    } else {
      return vm::kContinue;  // nothing to read from
    }
    if (!read.ok()) return Fail(read.error());
    const BlockView block = read->view();

    // The archive block refills every memory slot.
    if (number == kArchiveBlock) {
      Status s = data_.RestoreSlots(block);
      return s.ok() ? vm::kContinue : Fail(s.error());
    }
    // With a layer given, the block is read as that layer's picture.
    if (node != nullptr) {
      Status s = data_.LoadPicture(block, node, layer_path);
      return s.ok() ? vm::kContinue : Fail(s.error());
    }
    switch (block.header.kind) {
      case kKindLayer:
        // A picture block is refused when no layer was named.
        return Fail(Error(kErrorPictureIntoVariable));
      case kKindVariable:
        // A variable block without a target variable is read but stored nowhere.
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

bool SaveCommands::TargetOf(const vm::VarRef& ref, Target* t) {
  t->ref = ref;
  if (ref.number >= vm::kFirstScriptVariable) {
    t->var = m_.vars().Find(ref.number);
    // An unknown script variable gives false, and callers report the data as damaged.
    if (t->var == nullptr) return false;
    t->type = t->var->type;
    t->dims = t->var->dims;
    t->dim_count = t->var->dim_count;
    return true;
  }
  t->type = m_.TypeOf(ref.number);
  // A system variable gets one element unless its record gives a shape.
  t->dims = {1};
  t->dim_count = 1;
  if (const vm::Variable* rec = m_.vars().Find(ref.number); rec != nullptr && rec->dim_count > 0) {
    t->dims = rec->dims;
    t->dim_count = rec->dim_count;
  }
  return true;
}

bool SaveCommands::Check(std::span<const uint8_t> payload, const Target& t, CheckedPayload* out) {
  // The payload must match the target's type and its shape, whole or one element as the reference
  // asks.
  Result<VariablePayload> p = CheckVariablePayload(payload, {t.type, t.ref.whole != 0, t.shape()});
  if (p.ok()) {
    out->view = *p;
    return true;
  }
  // A type mismatch names the command that declares the target's type. For example, a block loaded
  // into an integer variable names command 50.
  if (p.error().number == kErrorTypeMismatch) {
    m_.Fail(kErrorTypeMismatch,
            {std::string(m_.CommandName(command_)), std::string(m_.CommandName(DeclarationCommand(t.type)))});
  } else {
    Fail(p.error());
  }
  return false;
}

void SaveCommands::Store(const Target& t, const CheckedPayload& c) {
  const VariablePayload& p = c.view;
  if (t.var != nullptr) {
    vm::Variable& v = *t.var;
    const bool whole = t.ref.whole != 0;
    const int64_t first = whole ? 0 : t.ref.element;
    // A payload that would run past the variable is dropped without a report. For example, with 10
    // elements, element 8 and 3 values, 11 exceeds 10.
    if (first < 0 || first + p.count > v.count) return;  // an element outside the variable: ignored
    const size_t at = static_cast<size_t>(first);
    if (p.type == kTypeInteger) {
      // On a little-endian host the payload's 8-byte integers are copied in one piece; otherwise
      // each is read through PayloadInteger.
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
  auto ref_of = [&](int64_t i) { return vm::VarRef{t.ref.number, t.ref.whole ? i : t.ref.element, 0, 0}; };
  // Stores stop as soon as the machine has stopped, so a rejected store is not followed by more.
  for (int64_t i = 0; i < p.count && !m_.stopped(); ++i) {
    if (p.type == kTypeInteger) m_.StoreInteger(ref_of(i), PayloadInteger(p, i));
    if (p.type == kTypeFloat) m_.StoreFloat(ref_of(i), PayloadFloat(p, i));
  }
  if (p.type == kTypeText) {
    ForEachPayloadText(p, [&](int64_t i, std::string_view text) {
      if (!m_.stopped()) m_.StoreText(ref_of(i), text);
    });
  }
}

uint8_t SaveCommands::LoadVariable(const BlockView& block, const vm::VarRef& ref) {
  Result<std::vector<uint8_t>> payload = UncompressPayload(block);
  if (!payload.ok()) return Fail(payload.error());
  Target t;
  // A target that cannot be resolved is reported as damaged data.
  if (!TargetOf(ref, &t)) return Fail(Error(kErrorDamaged));
  CheckedPayload c;
  c.bytes = std::move(*payload);
  if (!Check(c.bytes, t, &c)) return vm::kYieldError;
  Store(t, c);
  return vm::kContinue;
}

uint8_t SaveCommands::LoadVariableSet(const BlockView& block) {
  Result<std::vector<BlockView>> parts = SplitVariableSet(block.stored);
  if (!parts.ok()) return Fail(parts.error());
  // Every member is read and checked before the first is stored, so a bad
  // member leaves all the variables as they were.
  std::vector<std::pair<Target, CheckedPayload>> members;
  members.reserve(parts->size());
  for (const BlockView& part : *parts) {
    Target t;
    // Every member must be a script variable, or the whole set is refused as damaged.
    if (part.header.variable < vm::kFirstScriptVariable || !TargetOf(vm::VarRef{part.header.variable, 0, 1, 0}, &t))
      return Fail(Error(kErrorDamaged));
    Result<std::vector<uint8_t>> payload = UncompressPayload(part);
    if (!payload.ok()) return Fail(payload.error());
    CheckedPayload c;
    c.bytes = std::move(*payload);
    if (!Check(c.bytes, t, &c)) return vm::kYieldError;
    members.emplace_back(t, std::move(c));
  }
  for (const auto& [t, c] : members) Store(t, c);
  // A set ends with a yield, not a continue.
  return vm::kYield;
}

// --- Handlers --------------------------------------------------------------------------

namespace {

// Fills only the arguments the script gave, leaving the others unset.
template <class Request>
Request ReadCommonArguments(vm::Machine& m) {
  const vm::ArgumentTable& a = m.args();
  Request r;
  if (a.Given(sa::kFile)) r.file = std::string(a.Text(sa::kFile));
  if (a.Given(sa::kSlot)) r.slot = a.Number(sa::kSlot);
  if (a.Given(sa::kBlock)) r.block = a.Number(sa::kBlock);
  if (a.Given(sa::kVariable)) r.variable = m.ArgumentRef(sa::kVariable);
  if (a.Given(sa::kLayer)) r.layer = std::string(a.Text(sa::kLayer));
  if (a.Given(sa::kLayerNumber)) r.layer_number = a.Number(sa::kLayerNumber);
  return r;
}

// save (86): 0 file, 1 memory slot (99999: all slots into block 1024),
// 2 block, 3 variable (element or whole), 4 layer, 5 layer number, 6..17
// the variables of a class (1..4) and type (integer, float, text). Builds
// the block, and writes every pending block when a file or slot is named.
uint8_t SaveHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  SaveRequest r = ReadCommonArguments<SaveRequest>(m);
  // The first selector given wins. Its position k (0..11) gives type 1 + k / 4 and class 1 + k %
  // 4: selector id kFirstSelector + 5 gives k 5, type 2 and class 2.
  for (int id = sa::kFirstSelector; id <= sa::kLastSelector; ++id) {
    if (!m.args().Given(id)) continue;
    const int k = id - sa::kFirstSelector;
    r.set_type = static_cast<uint8_t>(1 + k / 4);
    r.set_class = static_cast<uint8_t>(1 + k % 4);
    break;
  }
  // owner is the SaveCommands pointer given to RegisterCommand.
  return static_cast<SaveCommands*>(owner)->Save(r);
}

// load (54): 0 file, 1 memory slot, 2 block, 3 target variable, 4 layer,
// 5 layer number. Continues, or yields after loading a variable set.
uint8_t LoadHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  return static_cast<SaveCommands*>(owner)->Load(ReadCommonArguments<LoadRequest>(m));
}

// save_discard (87): drops the pending blocks unwritten.
uint8_t SaveDiscardHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  static_cast<SaveCommands*>(owner)->Discard();
  return vm::kContinue;
}

}  // namespace

// All three commands share one SaveCommands, which must outlive the machine's use of these
// handlers.
void RegisterSaveCommands(vm::Machine& machine, SaveCommands* commands) {
  machine.RegisterCommand(kSaveCommand, SaveHandler, commands);
  machine.RegisterCommand(kLoadCommand, LoadHandler, commands);
  machine.RegisterCommand(kSaveDiscardCommand, SaveDiscardHandler, commands);
}

}  // namespace kr::save
