// The figures a progress display computes from one progress event.
#include <gtest/gtest.h>

#include "convert/ProgressFigures.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

// Durations in progress events are microseconds, so kMinute is 60,000,000 and 30 * kMinute is half
// an hour.
constexpr int64_t kMinute = 60'000'000;  // microseconds
constexpr int64_t kHour = 60 * kMinute;

// Fills only the fields the cases vary; size and frame rate default to zero, which the size case
// relies on for its 0.00 MB.
TProgressInfo Info(int64_t current, int64_t total, int64_t size = 0, int fps = 0) {
  TProgressInfo info;
  info.CurrentDuration = current;
  info.TotalDuration = total;
  info.TotalSize = size;
  info.FPS = fps;
  return info;
}

}  // namespace

// 30 of 60 minutes done after 10 minutes of wall time: the estimate is 10 * 60 / 30 = 20 minutes,
// which leaves 10. The position shows two-digit hours and the wall-clock texts do not.
TEST(ProgressFigures, HalfWayAfterTenMinutes) {
  const TProgressFigures figures = ProgressFigures(Info(30 * kMinute, 60 * kMinute), minutes(10));
  EXPECT_EQ(figures.Percent, 50);
  EXPECT_EQ(figures.CurrentTime, "00:30:00");
  EXPECT_EQ(figures.Elapsed, "0:10:00");
  EXPECT_EQ(figures.Estimated, "0:20:00");
  EXPECT_EQ(figures.TimeLeft, "0:10:00");
}

TEST(ProgressFigures, SpeedAndSize) {
  // 5,767,168 bytes is 5.5 * 1,048,576, so a megabyte here is 2^20 bytes, shown with two decimals.
  const TProgressFigures figures = ProgressFigures(Info(kMinute, kHour, 5767168, 25), minutes(1));
  EXPECT_EQ(figures.Speed, "25 FPS");
  EXPECT_EQ(figures.FileSize, "5.50 MB");
  EXPECT_EQ(ProgressFigures(Info(kMinute, kHour), minutes(1)).FileSize, "0.00 MB");
}

// 1/3 and 2/3 give 33 and 66, so the percentage is cut down rather than rounded, and 61 of 60
// minutes stays at 100.
TEST(ProgressFigures, PercentIsWholeAndWithinTheBar) {
  struct {
    int64_t Current, Total;
    int Percent;
  } const cases[] = {
      {1, 3, 33},  {2, 3, 66},  {10000, 10000, 100},
      // The output may run a little past the expected length.
      {61 * kMinute, 60 * kMinute, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProgressFigures(Info(c.Current, c.Total), minutes(1)).Percent, c.Percent) << c.Current << "/" << c.Total;
}

// A negative total, the no-output marker and a zero position each leave the percentage and both
// estimates unset, while the elapsed text still follows the wall clock.
TEST(ProgressFigures, UnknownLengthOrNoOutputYetLeaveBarAndEstimatesAlone) {
  for (const TProgressInfo& info : {Info(30 * kMinute, -1), Info(NoOutputTimeYet, kHour), Info(0, kHour)}) {
    const TProgressFigures figures = ProgressFigures(info, minutes(3));
    EXPECT_FALSE(figures.Percent);
    EXPECT_FALSE(figures.Estimated);
    EXPECT_FALSE(figures.TimeLeft);
    EXPECT_EQ(figures.Elapsed, "0:03:00");
  }
  // Nothing written yet is position zero, not the marker's 2.7 million hours.
  EXPECT_EQ(ProgressFigures(Info(NoOutputTimeYet, kHour), minutes(3)).CurrentTime, "00:00:00");
}

// ClockText takes milliseconds, drops the fraction (3,723,999 ms is 01:02:03) and lets hours pass
// 24. TimeOfDayText wraps at a day, writes one-digit hours and shows a negative span as zero.
TEST(ProgressFigures, ClockKeepsHoursTimeOfDayDropsDays) {
  EXPECT_EQ(ClockText(100LL * 3'600'000), "100:00:00");
  EXPECT_EQ(ClockText(3'723'999), "01:02:03");
  EXPECT_EQ(TimeOfDayText(25LL * 3'600'000), "1:00:00");
  EXPECT_EQ(TimeOfDayText(3'723'999), "1:02:03");
  EXPECT_EQ(TimeOfDayText(-5000), "0:00:00");
  // An estimate of 25 hours shows 1:00:00.
  EXPECT_EQ(ProgressFigures(Info(kHour, 25 * kHour), minutes(60)).Estimated, "1:00:00");
}

// Past the total, time left shows zero rather than a negative span.
TEST(ProgressFigures, OvershootLeavesNoNegativeTimeLeft) {
  const TProgressFigures figures = ProgressFigures(Info(61 * kMinute, 60 * kMinute), minutes(61));
  EXPECT_EQ(figures.TimeLeft, "0:00:00");
}
