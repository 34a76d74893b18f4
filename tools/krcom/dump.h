// `krcom --dump`: any compiled file of krbin as readable text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"
#include "vm/compiled_files.h"

namespace kr::krcom {

struct DumpOptions {
  uint32_t script_key = 0;     // CRC-32 of the game identifier
  const vm::CommandList* commands = nullptr;  // names for script dumps; null = the built-in list
};

// Chooses the layout by the file name (krc.kbn, krt.kbn, krt_list.kbn,
// krv.kbn, krl.kbn, kre.kbn, krt00000.kbn ..., krcfg.kbn, krcfg.dat).
// Errors: the reader's numbered error for a damaged file; 0 for a name of
// no known layout.
Result<std::string> DumpFile(const std::string& file_name, std::span<const uint8_t> data, const DumpOptions& options);

// One script file as instructions with their decoded arguments.
std::string DumpScript(const vm::ScriptFile& script, const vm::CommandList& commands);

}  // namespace kr::krcom
