#include "engine/system_functions.h"

#include "base/format.h"
#include "base/sjis.h"
#include "engine/engine.h"
#include "resources/pack_registry.h"
#include "vm/command_table.h"
#include "vm/machine.h"

namespace kr::engine {
namespace {

constexpr int kPackListingFunction = 24;
constexpr int kTextOperand1 = 22;
constexpr size_t kFileListLimit = 8192;

// Function 24: every pack entry whose name shares its first 9 characters
// with text operand 1 (any case; a shorter name must equal it), each name
// once, replaces the file list. A pack that cannot be read fails the
// command and keeps the old list.
uint8_t PackListing(vm::Machine& m, void* owner) {
  Engine& engine = *static_cast<Engine*>(owner);
  const std::string prefix = m.args().Given(kTextOperand1) ? m.TextOf(m.ArgumentRef(kTextOperand1)) : std::string();
  if (engine.packs() == nullptr) {
    engine.windows().ReplaceFileList({});
    return vm::kContinue;
  }
  Result<resources::PackListing> listing = engine.packs()->ListEntries(prefix, kFileListLimit);
  if (!listing) {
    const Error& e = listing.error();
    engine.errors().ReportFormatted(e.number, false, std::span<const FormatArg>(e.args.data(), e.args.size()));
    return vm::kYieldError;
  }
  if (listing->limit_reached) {
    const FormatArg args[] = {static_cast<int64_t>(kFileListLimit)};
    static const std::string text = sjis::FromUtf8("リストが %d 個に達しました. 取得を中断します。");
    engine.errors().MessageBox("", FormatText(text, args));
  }
  engine.windows().ReplaceFileList(std::move(listing->names));
  return vm::kContinue;
}

}  // namespace

void RegisterEngineSystemFunctions(Engine& engine) {
  engine.vm()->RegisterSystemFunction(kPackListingFunction, PackListing, &engine);
}

}  // namespace kr::engine
