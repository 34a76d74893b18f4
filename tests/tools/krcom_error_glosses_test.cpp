// Every engine error number has a text in the compiler's table, an English
// sentence and a row in docs/errors.md, so the three cannot drift apart when
// a subsystem adds a number.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/error_glosses.h"
#include "tools/krcom/catalogue.h"

namespace kr::krcom {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so no newline translation happens and the regex scan and
// the row search see the bytes exactly as stored.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The error numbers the engine's sources define: every
// "constexpr int32_t kName = NNNNNN;" in a module folder. 100000 is the
// licence notice, not an error.
std::map<int32_t, std::string> DefinedErrorNumbers() {
  // Only these top-level folders under KR_SOURCE_DIR are scanned; a missing folder is skipped at
  // the next check rather than failing, and the size check in the test catches a scan that finds
  // too little.
  static const char* const kModules[] = {"base",    "platform", "core",  "resources", "vm",   "graphics",
                                         "text",    "display",  "sound", "movie",     "save", "windows",
                                         "devtools", "engine"};
  // Matches only six-digit values whose first digit is 1 or 9, declared as int32_t or int; group 1
  // is the constant's name and group 2 its value.
  const std::regex constant(R"(constexpr\s+(?:int32_t|int)\s+(k\w+)\s*=\s*([19]\d{5})\s*;)");
  std::map<int32_t, std::string> out;
  for (const char* module : kModules) {
    const fs::path dir = fs::path(KR_SOURCE_DIR) / module;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".h" && ext != ".cpp") continue;
      const std::string text = ReadText(entry.path());
      // Each file can define several numbers, so every match in the text is visited, not just the
      // first.
      for (auto it = std::sregex_iterator(text.begin(), text.end(), constant); it != std::sregex_iterator(); ++it) {
        // Six digits always fit in an int32_t, so std::stoi cannot overflow here.
        const int32_t n = std::stoi((*it)[2]);
        // emplace keeps the first entry when two files define the same value, so `where` names
        // whichever file the directory walk reached first.
        if (n != 100000) out.emplace(n, entry.path().lexically_relative(KR_SOURCE_DIR).string() + " " + (*it)[1].str());
      }
    }
  }
  return out;
}

TEST(ErrorGlosses, EveryNumberHasATextAnEnglishSentenceAndADocsRow) {
  std::set<int32_t> texts;
  for (const EngineErrorText& e : EngineErrorTexts()) {
    // insert().second is false when the number is already in the set, which flags a duplicate row
    // in the compiler's table.
    EXPECT_TRUE(texts.insert(e.number).second) << e.number << " has two texts";
    EXPECT_FALSE(core::ErrorGlossOf(e.number).empty())
        << "error " << e.number << " has no English sentence in core/error_glosses.h";
  }
  const std::map<int32_t, std::string> defined = DefinedErrorNumbers();
  // Without this floor, a wrong KR_SOURCE_DIR would give an empty map and the check below would
  // pass without checking anything.
  ASSERT_GT(defined.size(), 50u) << "the source scan found no error numbers under " << KR_SOURCE_DIR;
  for (const auto& [number, where] : defined)
    EXPECT_TRUE(texts.count(number)) << "error " << number << " (" << where
                                     << ") has no text in tools/krcom/error_texts.cpp";

  std::set<int32_t> glossed;
  // Checks the other direction: every English sentence must belong to a number that has a compiler
  // text, so no stale sentence is left behind.
  for (const core::ErrorGloss& g : core::kErrorGlosses) {
    EXPECT_TRUE(glossed.insert(g.number).second) << g.number << " has two English sentences";
    EXPECT_TRUE(texts.count(g.number)) << "core/error_glosses.h has " << g.number << ", which has no text";
    const std::string sentence(g.english);
    // A sentence containing '|' would split its cell in the markdown table, and the row check
    // below relies on the sentence being the last cell.
    EXPECT_TRUE(!sentence.empty() && sentence.back() == '.' && sentence.find('|') == std::string::npos)
        << g.number << ": one sentence ending in '.', no '|'";
  }

  // Each number's row in docs/errors.md ends with its English sentence.
  const std::string page = ReadText(fs::path(KR_SOURCE_DIR) / "docs" / "errors.md");
  for (int32_t number : texts) {
    // The leading newline forces the number to start a line, and the spaces on both sides stop
    // 10001 from matching a row for 100012.
    const std::string row_start = "\n| " + std::to_string(number) + " | ";
    const size_t at = page.find(row_start);
    ASSERT_NE(at, std::string::npos) << "docs/errors.md has no row for " << number << "; paste krcom --errors in again";
    // Takes the row without its leading newline up to the next newline; on the last line find
    // gives npos and substr stops at the end of the page.
    const std::string row = page.substr(at + 1, page.find('\n', at + 1) - at - 1);
    const std::string tail = " | " + std::string(core::ErrorGlossOf(number)) + " |";
    // The size test comes first so compare never starts before the row's beginning.
    EXPECT_TRUE(row.size() > tail.size() && row.compare(row.size() - tail.size(), tail.size(), tail) == 0)
        << "docs/errors.md row of " << number << " lacks its English column: " << row;
  }
}

}  // namespace
}  // namespace kr::krcom
