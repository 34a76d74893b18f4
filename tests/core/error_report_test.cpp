#include "core/error_report.h"

#include <gtest/gtest.h>

#include "base/sjis.h"
#include "platform/test_platform.h"

namespace kr::core {
namespace {

class FixedLocation : public LocationSource {
 public:
  bool CurrentLocation(std::string* name, int32_t* line) const override {
    if (!current) return false;
    *name = "start.krs";
    *line = 12;
    return true;
  }
  bool current = true;
};

struct Reporter {
  platform::RecordingDialogs dialogs;
  std::atomic<uint8_t> stop{0};
  ErrorReporter reporter{dialogs, stop};
  std::vector<std::string> lines;
  Reporter() {
    reporter.SetLineSink([this](const std::string& l) { lines.push_back(l); });
    reporter.SetTexts({{100010, "kre 100010"}, {500, "first"}, {500, "second"}, {700, "[%s] at %d"}});
  }
};

TEST(ErrorReporter, TextPrecedenceBuiltInThenTableThenFallback) {
  Reporter r;
  EXPECT_EQ(sjis::ToUtf8(r.reporter.LookupText(100010)), "メモリ不足です。");
  EXPECT_EQ(r.reporter.LookupText(500), "first");
  EXPECT_EQ(sjis::ToUtf8(r.reporter.LookupText(123456)),
            "[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。");
}

TEST(ErrorReporter, OnlyTheFirstReportShowsTheDialogAndEachSetsTheStopFlag) {
  Reporter r;
  r.reporter.ReportPlain(500, true);
  EXPECT_EQ(r.stop.load(), 1);
  EXPECT_TRUE(r.reporter.ended_by_fatal());
  r.reporter.ReportPlain(700, false);
  // A later report with fatal flag 0 clears the stop flag; only the first is shown.
  EXPECT_EQ(r.stop.load(), 0);
  EXPECT_FALSE(r.reporter.ended_by_fatal());
  ASSERT_EQ(r.dialogs.error_dialogs.size(), 1u);
  EXPECT_EQ(r.dialogs.error_dialogs[0].caption, "KIRANO Debug Info.");
  EXPECT_EQ(r.dialogs.error_dialogs[0].text, "first");
  EXPECT_EQ(r.lines, (std::vector<std::string>{"error 500: first", "error 700: [%s] at %d"}));
}

TEST(ErrorReporter, AStopAfterAnErrorTheGameGoesOnFromEndsTheRunAsFatal) {
  // A picture that cannot be loaded into a layer is reported as an error the
  // game goes on from, and then stops the game: the run must still end with
  // the fatal-error status, not as a success.
  Reporter r;
  r.reporter.ReportPlain(500, false);
  EXPECT_FALSE(r.reporter.ended_by_fatal());
  r.reporter.StopGame();
  EXPECT_EQ(r.stop.load(), 1);
  EXPECT_TRUE(r.reporter.ended_by_fatal());
}

TEST(ErrorReporter, LocationHeaderOnlyWhenATaskIsCurrent) {
  Reporter r;
  FixedLocation where;
  r.reporter.SetLocationSource(&where);
  const FormatArg args[] = {std::string("a.png"), int64_t{3}};
  r.reporter.ReportFormatted(700, false, args);
  EXPECT_EQ(sjis::ToUtf8(r.dialogs.error_dialogs.at(0).text),
            "[対象ファイル]\nstart.krs\n\n[場所]\n12 行目\n\n[内容]\n\n[a.png] at 3");
  EXPECT_EQ(r.reporter.location().script_name, "start.krs");
  EXPECT_EQ(r.lines.back(), "error 700: start.krs:12: [a.png] at 3");
  // The plain forms never carry the header, and no task means no header.
  r.reporter.ReportFormattedPlain(700, false, args);
  EXPECT_EQ(r.lines.back(), "error 700: [a.png] at 3");
  EXPECT_EQ(r.reporter.location().script_name, "");
  where.current = false;
  r.reporter.Report(500, false);
  EXPECT_EQ(r.lines.back(), "error 500: first");
}

TEST(ErrorReporter, HostileTextTableCannotBreakFormatting) {
  Reporter r;
  r.reporter.SetTexts({{800, "%s%s%s%n%d"}});
  const FormatArg args[] = {std::string("x")};
  r.reporter.ReportFormattedPlain(800, false, args);
  EXPECT_EQ(r.lines.back(), "error 800: x%n");
}

}  // namespace
}  // namespace kr::core
