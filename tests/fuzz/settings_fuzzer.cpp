// The settings files: krcfg.dat as start-up and the settings command read
// it, and the save location of krsfs.dat.
#include <cstdint>
#include <span>

#include "save/settings_files.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = kr::fuzz::InputFile({data, size}).string();
  (void)kr::save::ReadSettingsFile(path);
  (void)kr::save::ReadSettingsValues(path);
  (void)kr::save::ReadSaveLocation(path);
  return 0;
}
