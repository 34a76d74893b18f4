// The text-table scanner: the fields the read command stores and the
// count command's number, for any bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "windows/text_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)kr::windows::TextTableCount(bytes);
  bytes += "\r\n";
  size_t total = 0;
  for (const std::string& f : kr::windows::TextTableFields(bytes)) total += f.size();
  if (total > bytes.size()) __builtin_trap();  // fields are pieces of the file
  return 0;
}
