// The one pixel-buffer type and its allocation rule.
#include "core/pixel_buffer.h"

#include <gtest/gtest.h>

#include "base/sjis.h"
#include "tests/support/recorded_reports.h"

namespace kr::core {
namespace {

// The layers allocate through this rule (the suite keeps the name it had
// while the buffer lived with the layer tree).
TEST(LayerTree, WidthsAbove8192AreRefusedWithTheSizeMessage) {
  testing::RecordedReports f;
  PixelBuffer b;
  EXPECT_FALSE(AllocPixels(f.errors, b, 8193, 10));
  EXPECT_FALSE(b);
  ASSERT_EQ(f.dialogs.boxes.size(), 1u);
  EXPECT_EQ(sjis::ToUtf8(f.dialogs.boxes[0].text), "ＣＧサイズが大きすぎます。X=8193, Y=10");
  EXPECT_TRUE(f.HasError(100010));
  ASSERT_TRUE(AllocPixels(f.errors, b, 8192, 2));
  EXPECT_EQ(b.bytes(), 8192u * 4 * 2 + 8192 * 4 + 4);
  for (size_t i = 0; i < b.bytes(); ++i) ASSERT_EQ(b.data()[i], 0);
  // A damaged height never turns into a huge allocation.
  Result<PixelBuffer> huge = TryAllocPixels(8192, 0x7FFFFFFF);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().number, kErrorFileMemory);
}

// A memory failure is one report of 104030 whose text names the image and its
// size; no message box comes before it.
TEST(LayerTree, AMemoryFailureIsOneReportWithTheMemoryText) {
  testing::RecordedReports f;
  ReportAllocFailure(f.errors, Error(kErrorFileMemory, {std::string(), int64_t{640}, int64_t{480}}));
  EXPECT_TRUE(f.dialogs.boxes.empty());
  EXPECT_EQ(f.ErrorCount(104030), 1);
  EXPECT_EQ(f.errors.report_count(), 1);
  ASSERT_EQ(f.dialogs.error_dialogs.size(), 1u);
  EXPECT_EQ(sjis::ToUtf8(f.dialogs.error_dialogs[0].text), "メモリ確保エラーです。[](640, 480)");
  EXPECT_EQ(f.stop.load(), 0);
}

}  // namespace
}  // namespace kr::core
