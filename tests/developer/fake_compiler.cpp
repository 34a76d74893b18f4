// A stand-in for the script compiler that misbehaves on purpose, for the
// tests of the engine's side of the compiler link. The engine starts it as
// "fake_compiler kr"; FAKE_COMPILER_MODE says what it does:
//   empty           reports success with no records and a 0-byte data block
//   lying-count     says 5 records but hands over one
//   huge-block      asks for a data block of almost 4 GiB
//   name-past-end   one record whose name length runs past the block
//   no-terminator   fills the folder field without a terminating zero
//   ends-early      ends without reporting
//   never-finishes  never reports and never ends
//   never-ends      reports success and then never ends
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/bytes.h"
#include "platform/shared_memory.h"
#include "resources/compiler_exchange.h"

using namespace kr;
using namespace kr::resources;

namespace {

void SleepForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Waits (at most 30 s) for the engine's data block and fills it.
int HandOver(platform::SharedBlock& control, const std::vector<uint8_t>& image) {
  for (int i = 0; i < 3000 && LoadField(control.data(), kDataReadyOffset) != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto data = platform::OpenSharedMemory(kDataBlockName);
  if (!data) return 3;
  std::memcpy(data->data(), image.data(), std::min(image.size(), data->size()));
  return 0;
}

}  // namespace

int main() {
  const char* m = std::getenv("FAKE_COMPILER_MODE");
  const std::string mode = m ? m : "";
  auto control = platform::OpenSharedMemory(kControlBlockName);
  if (!control || LoadField(control->data(), kMarkerOffset) != kExchangeMarker) return 2;
  uint8_t* c = control->data();
  if (mode == "ends-early") return 0;
  if (mode == "never-finishes") SleepForever();

  std::vector<uint8_t> image;
  uint32_t count = 0;
  uint32_t size = 0;
  if (mode == "lying-count") {
    const MemoryFile one{"krbin\\x.kbn", {1, 2, 3}};
    image = WriteCompiledFiles({&one, 1});
    count = 5;
    size = static_cast<uint32_t>(image.size());
  } else if (mode == "huge-block") {
    count = 1;
    size = 0xFFFFFFF0u;
  } else if (mode == "name-past-end") {
    ByteWriter w;
    w.U32(1000);
    w.Text("krbin\\x");
    image = w.Take();
    count = 1;
    size = 16;
  } else if (mode == "no-terminator") {
    std::memset(c + kFolderOffset, 'a', kControlBlockSize - kFolderOffset);
  }
  StoreField(c, kResultOffset, kResultSuccess);
  StoreField(c, kRecordCountOffset, count);
  StoreField(c, kDataSizeOffset, size);
  StoreField(c, kFinishedOffset, 1);
  if (mode == "never-ends") SleepForever();
  if (mode == "huge-block") return 0;
  return HandOver(*control, image);
}
