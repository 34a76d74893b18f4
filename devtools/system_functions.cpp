#include "devtools/system_functions.h"

#include "base/format.h"
#include "base/sjis.h"
#include "core/error_report.h"
#include "resources/pack_registry.h"
#include "vm/machine.h"
#include "vm/system_function_table.h"
#include "windows/window_system.h"

namespace kr::devtools {
namespace {

constexpr int kPackListingFunction = 24;
constexpr size_t kFileListLimit = 8192;

// Function 24: every pack entry whose name shares its first 9 characters
// with text operand 1 (any case; a shorter name must equal it), each name
// once, replaces the file list. A pack that cannot be read fails the
// command and keeps the old list.
uint8_t PackListing(vm::Machine& m, void* owner) {
  SystemFunctionContext& context = *static_cast<SystemFunctionContext*>(owner);
  const std::string prefix = m.args().Given(vm::kSystemFunctionText1)
                                 ? m.TextOf(m.ArgumentRef(vm::kSystemFunctionText1))
                                 : std::string();
  if (context.packs == nullptr) {
    context.windows->ReplaceFileList({});
    return vm::kContinue;
  }
  Result<resources::PackListing> listing = context.packs->ListEntries(prefix, kFileListLimit);
  if (!listing) {
    const Error& e = listing.error();
    context.errors->ReportFormatted(e.number, false, std::span<const FormatArg>(e.args.data(), e.args.size()));
    return vm::kYieldError;
  }
  if (listing->limit_reached) {
    const FormatArg args[] = {static_cast<int64_t>(kFileListLimit)};
    static const std::string text = sjis::FromUtf8("リストが %d 個に達しました. 取得を中断します。");
    context.errors->MessageBox("", FormatText(text, args));
  }
  context.windows->ReplaceFileList(std::move(listing->names));
  return vm::kContinue;
}

}  // namespace

void RegisterSystemFunctions(vm::Machine& machine, SystemFunctionContext& context) {
  machine.RegisterSystemFunction(kPackListingFunction, PackListing, &context);
}

}  // namespace kr::devtools
