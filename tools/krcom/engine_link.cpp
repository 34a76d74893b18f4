/*
 * Runs the compiler for an engine waiting on shared memory. RunEngineLink checks the control
 * block's marker, reads the game folder from it, and finds that folder's single project. It then
 * builds the project through Build with a LinkOutput, so the compiled files stay in memory. The
 * files, plus every message Say collected, are packed into one image. The control block's result
 * fields and finished flag are written, then the code waits for the engine's data-ready flag and
 * copies the image into the data block.
 */
#include "tools/krcom/engine_link.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <thread>

#include "base/sjis.h"
#include "platform/shared_memory.h"

namespace kr::krcom {
namespace {

namespace fs = std::filesystem;
using namespace kr::resources;

// Filled only by Say. It is sent back as a file of its own, so the messages reach the engine even
// when the build failed.
std::string g_messages;  // everything this run said, for the engine's dialog

// The engine gives up on a compiler that stops talking; the compiler gives
// up on an engine that never makes the data block just the same.
constexpr auto kEngineWait = std::chrono::seconds(60);

// The project of the game folder: its one *.krp file.
std::string FindProject(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  // The error_code overloads keep an unreadable folder or entry from throwing; such a folder just
  // yields no candidates.
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (sjis::ToLowerAscii(entry.path().extension().string()) == ".krp" && entry.is_regular_file(ec))
      found.push_back(entry.path().string());
  // Exactly one match is accepted. Zero or several are reported through Say and give an empty
  // path, which RunEngineLink turns into status 1.
  if (found.size() == 1) return found[0];
  if (found.empty()) {
    Say("krcom: " + folder + " holds no project file (*.krp)\n");
  } else {
    Say("krcom: " + folder + " holds " + std::to_string(found.size()) +
        " project files (*.krp); keep one so the engine knows which to compile\n");
  }
  return {};
}

}  // namespace

void Say(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  g_messages += text;
}

int RunEngineLink() {
  std::unique_ptr<platform::SharedBlock> control = platform::OpenSharedMemory(kControlBlockName);
  if (!control || control->size() < kControlBlockSize ||
      LoadField(control->data(), kMarkerOffset) != kExchangeMarker) {
    std::fprintf(stderr,
                 "krcom: 'krcom kr' is how the engine starts the compiler, and no engine is waiting for it.\n"
                 "Try 'krcom --help'.\n");
    return 2;
  }
  const std::optional<std::string> folder =
      ReadExchangeFolder(std::span<const uint8_t>(control->data(), kControlBlockSize));
  // Stays 2 unless a project is found, in which case it becomes Build's own status.
  int status = 2;
  LinkOutput out;
  if (!folder || folder->empty()) {
    Say("krcom: the engine named no game folder\n");
  } else {
    out.game_folder = *folder;
    const std::string project = FindProject(*folder);
    status = project.empty() ? 1 : Build({"-q", project}, &out);
  }
  // A failed build hands back no compiled files, only the message file added next.
  if (status != 0) out.files.clear();
  if (!g_messages.empty()) out.files.push_back({kCompilerMessagesName, {g_messages.begin(), g_messages.end()}});
  const std::vector<uint8_t> image = WriteCompiledFiles(out.files);
  if (image.size() > kMaxDataBlockSize) {
    std::fprintf(stderr, "krcom: the compiled game is larger than the %u bytes the engine takes\n",
                 kMaxDataBlockSize);
    return 2;
  }

  // The results, then the flag that says they are there.
  if (!WriteExchangeFolder(std::span<uint8_t>(control->data(), kControlBlockSize), out.game_folder))
    WriteExchangeFolder(std::span<uint8_t>(control->data(), kControlBlockSize), *folder);
  // Result, record count and size are stored before the finished flag, so every field is in place
  // once the flag reads 1.
  StoreField(control->data(), kResultOffset, status == 0 ? kResultSuccess : 0);
  StoreField(control->data(), kRecordCountOffset, static_cast<uint32_t>(out.files.size()));
  StoreField(control->data(), kDataSizeOffset, static_cast<uint32_t>(image.size()));
  StoreField(control->data(), kFinishedOffset, 1);

  // The engine makes the data block and says so; then it is filled.
  const auto deadline = std::chrono::steady_clock::now() + kEngineWait;
  // Polls every 10 ms; after kEngineWait (60 s) without the flag, the compiler gives up with
  // status 2.
  while (LoadField(control->data(), kDataReadyOffset) != 1) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "krcom: the engine did not take the compiled files\n");
      return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::unique_ptr<platform::SharedBlock> data = platform::OpenSharedMemory(kDataBlockName);
  // A block smaller than the image would be overrun by the copy, so it is refused.
  if (!data || data->size() < image.size()) {
    std::fprintf(stderr, "krcom: the engine's data block cannot be opened\n");
    return 2;
  }
  if (!image.empty()) std::memcpy(data->data(), image.data(), image.size());
  return status;
}

}  // namespace kr::krcom
