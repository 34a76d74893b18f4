// Names of the krcfg.dat values: reading and changing them by name, and the
// table docs/players.md carries.
#include "save/settings_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kr::save {
namespace {

TEST(SettingNames, WordsAndNumbersBecomeTheFileCodes) {
  const struct {
    const char* text;
    int index;
    uint32_t value;
  } good[] = {
      // Value 7 stores 0 fit, 1 fill, 2 stretch, 3 none (the engine turns
      // them into its own scale modes 1, 2, 3, 0).
      {"scale=fit", 7, 0},     {"scale=stretch", 7, 2}, {"scale=none", 7, 3},  {"scale=1", 7, 1},
      // Value 6 is inverted: 0 lets full screen change the display mode.
      {"mode_change=on", 6, 0}, {"mode_change=off", 6, 1},
      {"drawing=sharp", 8, 3}, {"drawing=2", 8, 2},     {"workers=one", 4, 0}, {"value30=123456", 30, 123456},
  };
  for (const auto& c : good) {
    std::string why;
    auto change = ParseSettingChange(c.text, &why);
    ASSERT_TRUE(change) << c.text << ": " << why;
    EXPECT_EQ(change->index, c.index) << c.text;
    EXPECT_EQ(change->value, c.value) << c.text;
  }
  const struct {
    const char* text;
    const char* why;
  } bad[] = {
      {"scale", "not NAME=VALUE"},
      {"zoom=2", "no setting called 'zoom'"},
      {"scale=huge", "scale takes fit, fill, stretch, none, a number from 0 to 3"},
      {"scale=4", "not '4'"},
      {"sse=-1", "not '-1'"},
      {"value30=x", "any number"},
  };
  for (const auto& c : bad) {
    std::string why;
    EXPECT_FALSE(ParseSettingChange(c.text, &why)) << c.text;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
  }
}

TEST(SettingNames, ValuesAreShownWithTheirWords) {
  EXPECT_EQ(DescribeSetting(*FindSetting("scale"), 1), "scale = fill (1)");
  EXPECT_EQ(DescribeSetting(*FindSetting("game_option"), 1), "game_option = 1");
  // A number the engine does not know leaves its default; the listing says so.
  EXPECT_EQ(DescribeSetting(*FindSetting("scale"), 9),
            "scale = 9 (not a value the engine knows: its default applies)");
  EXPECT_EQ(DescribeSetting(*FindSetting("value31"), 9), "value31 = 9");
  // Every value has exactly one name.
  for (const SettingName& s : SettingNames()) {
    const std::string name = s.name ? s.name : "value" + std::to_string(s.index);
    EXPECT_EQ(FindSetting(name), &s) << name;
  }
}

// The players' guide carries the table, so a value renamed here shows up
// as a stale page.
TEST(SettingNames, ThePlayersGuideHoldsTheTable) {
  std::ifstream in(std::filesystem::path(KR_DOCS_DIR) / "players.md");
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(page.find(SettingsTableMarkdown()), std::string::npos)
      << "docs/players.md does not hold the table of krcfg.dat values; paste it in again:\n"
      << SettingsTableMarkdown();
}

}  // namespace
}  // namespace kr::save
