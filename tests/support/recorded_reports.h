// An error reporter over recording dialogs that keeps every
// "error <number>: ..." line, for the tests of code that reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error_report.h"
#include "platform/test_platform.h"

namespace kr::testing {

// How many of the report lines are engine error `number`.
inline int ErrorLineCount(const std::vector<std::string>& lines, int number) {
  const std::string prefix = "error " + std::to_string(number) + ":";
  int n = 0;
  for (const auto& l : lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

struct RecordedReports {
  platform::RecordingDialogs dialogs;
  std::atomic<uint8_t> stop{0};
  core::ErrorReporter errors{dialogs, stop};
  std::vector<std::string> lines;  // "error <number>: ..." lines

  RecordedReports() {
    errors.SetLineSink([this](const std::string& l) { lines.push_back(l); });
  }
  RecordedReports(const RecordedReports&) = delete;
  RecordedReports& operator=(const RecordedReports&) = delete;

  int ErrorCount(int number) const { return ErrorLineCount(lines, number); }
  bool HasError(int number) const { return ErrorCount(number) > 0; }
};

}  // namespace kr::testing
