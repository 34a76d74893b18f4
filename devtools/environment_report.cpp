/*
 * Removes info.txt from the game folder and ignores any failure, then traces fixed environment
 * lines under the "ENV" caption.
 */
#include "devtools/environment_report.h"

#include <filesystem>

#include "core/trace.h"

namespace kr::devtools {

using core::Trace;

void WriteEnvironmentReport(const std::string& game_folder, int os_level, int processor_count) {
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(game_folder) / "info.txt", ec);
  Trace("ENV", "OS_VER = %d", os_level);
  Trace("ENV", "CPU_NAME = %s", "x86-64");
  Trace("ENV", "CPU_CORENUM = %d", processor_count);
  // At most 4 cores are reported as used: 8 processors give 4, and 2 give 2.
  Trace("ENV", "CPU_COREUSE = %d", processor_count > 4 ? 4 : processor_count);
  Trace("ENV", "%s", "VIDEO");
  Trace("ENV", "%s", "SOUND[OUTPUT]");
  Trace("ENV", "%s", "SOUND[INPUT]");
  Trace("ENV", "%s", "DISPLAYMODE");
}

}  // namespace kr::devtools
