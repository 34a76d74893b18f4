// The one system-variable table krcom and the engine share: the engine's
// types and writability of every number below 1000 follow the documented
// list, and the named entries krcom compiles against agree with them.
#include "vm/system_variable_table.h"

#include <gtest/gtest.h>

#include <set>

namespace kr::vm {
namespace {

bool DocumentedWritable(uint32_t n) {
  static const std::set<uint32_t> single = {15,  50,  51,  52,  53,  54,  117, 118, 119,
                                            120, 122, 123, 128, 131, 132, 144, 145, 146};
  return single.count(n) || (n >= 147 && n <= 275) || (n >= 276 && n <= 280) || (n >= 281 && n <= 408) ||
         (n >= 410 && n <= 414);
}

uint8_t DocumentedType(uint32_t n) {
  static const std::set<uint32_t> floats = {10, 51, 54, 61, 68};
  static const std::set<uint32_t> texts = {12,  14,  52,  55,  62,  69,  103, 104, 105, 106,
                                           107, 122, 123, 125, 127, 128, 129, 130, 131};
  return floats.count(n) ? kTypeFloat : texts.count(n) ? kTypeText : kTypeInteger;
}

TEST(SystemVariableTable, TheEngineReadsTheDocumentedTypesAndWritability) {
  for (uint32_t n = 0; n < 1000; ++n) {
    EXPECT_EQ(SystemVariableWritable(n), DocumentedWritable(n)) << n;
    EXPECT_EQ(BuiltInSystemVariableType(n), DocumentedType(n)) << n;
  }
  EXPECT_FALSE(SystemVariableWritable(1000));
  EXPECT_EQ(BuiltInSystemVariableType(5000), kTypeInteger);
}

TEST(SystemVariableTable, NamedEntriesAgreeWithTheNumbersAndFamilies) {
  for (const SystemVariable& v : SystemVariables()) {
    EXPECT_EQ(v.writable != 0, SystemVariableWritable(v.number)) << v.name;
    EXPECT_EQ(v.type, BuiltInSystemVariableType(v.number)) << v.name;
    EXPECT_EQ(FindSystemVariable(v.name), &v);
    EXPECT_EQ(FindSystemVariable(v.number), &v);
  }
  // Each key name has its three numbers; a family's unnamed numbers have none.
  const auto& keys = KeyNames();
  ASSERT_FALSE(keys.empty());
  for (const KeyFamily& family : kKeyFamilies) {
    const SystemVariable* last = FindSystemVariable(static_cast<uint16_t>(family.first + keys.size() - 1));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->name, family.prefix + keys.back().name);
    EXPECT_EQ(FindSystemVariable(static_cast<uint16_t>(family.first + keys.size())), nullptr);
  }
  EXPECT_EQ(FindSystemVariable("message")->number, 122);
  EXPECT_EQ(FindSystemVariable("nothing"), nullptr);
}

}  // namespace
}  // namespace kr::vm
