// The system variables (numbers below 1000) as one table shared by krcom
// and the engine: number, the name scripts write after "sys.", type,
// dimension, writability. krcom resolves names and writes every entry into
// krv.kbn (scope 3, one dimension) from it; the engine reads the type of a
// number the compiled definitions leave untyped and the writability the
// assignment command checks from it. So the two can never disagree.
//
// The key-name table of krc.kbn lives here too, because three families of
// system variables are indexed by it: entry k is key counter 147 + k, press
// count 281 + k and key slot 415 + k.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vm/compiled_files.h"

namespace kr::vm {

struct SystemVariable {
  uint16_t number = 0;
  std::string name;             // as written after "sys."
  uint8_t type = kTypeInteger;  // kTypeInteger, kTypeFloat, kTypeText
  uint32_t elements = 1;        // the one dimension written to krv.kbn
  // 0 read only; 1 writable, operators apply (parameters, dereference);
  // 2 writable, the value is stored as it is (operators have no effect).
  uint8_t writable = 0;
  bool dereference = false;  // 50, 51, 52, 70: the first subscript is a reference
  std::string summary;       // one line for the language reference
};

// Every named system variable.
const std::vector<SystemVariable>& SystemVariables();
const SystemVariable* FindSystemVariable(std::string_view name);
const SystemVariable* FindSystemVariable(uint16_t number);

// The families indexed by the key-name table: numbers first..last, entry k
// of the table is number first + k. The table names fewer keys than a
// family has numbers; the unnamed numbers keep the family's writability.
struct KeyFamily {
  uint16_t first;
  uint16_t last;
  const char* prefix;  // "key_" + the key's name
  uint8_t writable;
  const char* summary;
};
inline constexpr KeyFamily kKeyFamilies[] = {
    {147, 275, "key_", 2, "key counter of a named key"},
    {281, 408, "press_", 2, "press count of a named key"},
    {415, 542, "slot_", 0, "key slot of a named key"},
};

struct KeyName {
  std::string name;
  uint8_t slot = 0;  // key slot (Windows virtual-key numbering)
};
// Key name k (0..127) is entry k of the key-name table; sys.key_<name>,
// sys.press_<name> and sys.slot_<name> read it.
const std::vector<KeyName>& KeyNames();
// The 256-byte key-name table of krc.kbn.
std::vector<uint8_t> KeyNameTable();

// The type of a system variable as the table gives it: used when the
// compiled definitions give the number no type. kTypeInteger for numbers
// the table does not list.
uint8_t BuiltInSystemVariableType(uint32_t number);
// Whether the assignment command accepts a store into the number.
bool SystemVariableWritable(uint32_t number);

}  // namespace kr::vm
