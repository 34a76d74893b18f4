#include "devtools/compiler_link.h"

#include <chrono>
#include <filesystem>
#include <span>
#include <thread>

#include "base/sjis.h"
#include "resources/compiler_exchange.h"
#include "resources/folder_index.h"

namespace kr::devtools {
namespace {

namespace fs = std::filesystem;
using Status = CompilerLinkOutcome::Status;

constexpr char kCompilerInGameFolder[] = "system\\KRCom\\krcom";
constexpr char kCompilerBesideEngine[] = "krcom";
constexpr int kPollMs = 10;

bool IsFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Waits 10 ms at a time until `done` holds, the child ends (false) or the
// time runs out (false, *timed_out set).
template <class Done>
bool PollUntil(platform::ChildProcess& child, std::chrono::steady_clock::time_point deadline, bool* timed_out,
               Done done) {
  for (;;) {
    if (done()) return true;
    if (child.Ended()) return done();
    if (std::chrono::steady_clock::now() >= deadline) {
      *timed_out = true;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

}  // namespace

std::string FindCompiler(const std::string& game_folder, const std::string& executable_path,
                         const std::string& search_path) {
  if (auto found = resources::FolderIndex().Find(game_folder, kCompilerInGameFolder)) return found->string();
  const fs::path beside = fs::path(executable_path).parent_path() / kCompilerBesideEngine;
  if (!executable_path.empty() && IsFile(beside)) return beside.string();
  // Empty and relative entries would name a folder that depends on where
  // the engine was started, so only absolute folders are searched.
  size_t start = 0;
  while (start <= search_path.size()) {
    size_t end = search_path.find(':', start);
    if (end == std::string::npos) end = search_path.size();
    const fs::path folder(search_path.substr(start, end - start));
    if (folder.is_absolute() && IsFile(folder / kCompilerBesideEngine)) return (folder / kCompilerBesideEngine).string();
    start = end + 1;
  }
  return {};
}

bool HoldsCompilerProject(const std::string& game_folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(game_folder, ec)) {
    if (sjis::ToLowerAscii(entry.path().extension().string()) == ".krp" && entry.is_regular_file(ec)) return true;
  }
  return false;
}

CompilerLinkOutcome RunCompilerLink(platform::Host& host, core::ErrorReporter& errors,
                                    const CompilerLinkOptions& options) {
  using namespace resources;
  CompilerLinkOutcome out;
  const std::string no_channel_text = sjis::FromUtf8("KIRANOコンパイラとデータ通信が出来ませんでした。");
  auto no_channel = [&](std::string detail) {
    errors.MessageBox("", no_channel_text);
    out.status = Status::kNoChannel;
    out.detail = std::move(detail);
    return out;
  };

  // 2. The control block: zeroed, the marker and the engine's folder.
  std::unique_ptr<platform::SharedBlock> control = host.CreateSharedBlock(kControlBlockName, kControlBlockSize);
  if (!control || control->size() < kControlBlockSize)
    return no_channel("the shared block " + std::string(kControlBlockName) + " cannot be made");
  const std::span<uint8_t> control_bytes(control->data(), kControlBlockSize);
  if (!WriteExchangeFolder(control_bytes, options.game_folder))
    return no_channel("the game folder's path is longer than the " + std::to_string(kMaxExchangeFolder) +
                      " bytes the compiler link carries");
  StoreField(control->data(), kMarkerOffset, kExchangeMarker);

  // 3. The compiler, with the one word "kr", in the game folder.
  std::unique_ptr<platform::ChildProcess> child = host.StartChild(options.compiler, {"kr"}, options.game_folder);
  if (!child) {
    errors.MessageBox("", sjis::FromUtf8("KIRANOコンパイラを起動できませんでした。"));
    out.status = Status::kNotStarted;
    out.detail = "the script compiler " + options.compiler + " cannot be started";
    return out;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.time_limit_ms);
  auto timed_out_outcome = [&] {
    child->Kill();
    out.status = Status::kTimedOut;
    out.detail = "the script compiler " + options.compiler + " did not finish within " +
                 std::to_string(options.time_limit_ms / 1000) + " s and was stopped";
    return out;
  };

  // 4. Until the compiler says it has finished, or ends without saying so.
  bool timed_out = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  if (!PollUntil(*child, deadline, &timed_out,
                 [&] { return LoadField(control->data(), kFinishedOffset) == 1; })) {
    if (timed_out) return timed_out_outcome();
    out.status = Status::kEndedEarly;
    out.detail = "the script compiler " + options.compiler + " ended without handing over the compiled scripts";
    return out;
  }

  // 5. The data block of the size the compiler asked for (0 means 16),
  // refused before anything is mapped when it is larger than any game needs.
  const uint32_t count = LoadField(control->data(), kRecordCountOffset);
  uint32_t size = LoadField(control->data(), kDataSizeOffset);
  if (size == 0) size = kSmallestDataBlock;
  if (size > kMaxDataBlockSize) {
    child->Kill();
    return no_channel("the script compiler asked for a data block of " + std::to_string(size) +
                      " bytes (at most " + std::to_string(kMaxDataBlockSize) + ")");
  }
  std::unique_ptr<platform::SharedBlock> data = host.CreateSharedBlock(kDataBlockName, size);
  if (!data || data->size() < size) {
    child->Kill();
    return no_channel("the shared block " + std::string(kDataBlockName) + " of " + std::to_string(size) +
                      " bytes cannot be made");
  }
  StoreField(control->data(), kDataReadyOffset, 1);

  // 6. Until the compiler has ended; the engine writes nothing more.
  if (!PollUntil(*child, deadline, &timed_out, [] { return false; }) && timed_out) return timed_out_outcome();

  // 7. The compiled files, from a copy: the compiler has ended, but the
  // block is shared and nothing read from it is trusted twice.
  const std::vector<uint8_t> copy(data->data(), data->data() + size);
  std::vector<MemoryFile> files;
  if (count > 0) {
    std::string why;
    auto parsed = ParseCompiledFiles(copy, count, &why);
    if (!parsed) return no_channel("the script compiler's data block is damaged: " + why);
    files = std::move(*parsed);
  }
  for (auto it = files.begin(); it != files.end();) {
    if (sjis::ToLowerAscii(it->name) == kCompilerMessagesName) {
      out.compiler_messages.assign(it->bytes.begin(), it->bytes.end());
      it = files.erase(it);
    } else {
      ++it;
    }
  }

  // 8. The result and the game folder the compiler names.
  const uint32_t result = LoadField(control->data(), kResultOffset);
  const std::optional<std::string> folder = ReadExchangeFolder(std::span<const uint8_t>(control->data(), kControlBlockSize));
  if (result != kResultSuccess) {
    out.status = Status::kFailed;
    out.detail = "the scripts did not compile";
    return out;
  }
  std::error_code ec;
  if (!folder || folder->empty() || !fs::is_directory(*folder, ec))
    return no_channel(folder ? "the script compiler named a game folder that does not exist: " + *folder
                             : "the script compiler's game folder has no terminator");
  out.status = Status::kCompiled;
  out.files = std::move(files);
  out.game_folder = *folder;
  return out;
}

}  // namespace kr::devtools
