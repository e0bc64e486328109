/*
 * Turns one progress event and the elapsed run time into display strings. The percentage, the
 * estimate and the time left need both a known total length and a real output time; otherwise they
 * stay empty. The estimate scales the elapsed time by total over current duration. ClockText lets
 * the hours keep growing, while TimeOfDayText wraps at a day.
 */
#include "convert/ProgressFigures.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int64_t MillisecondsPerDay = 86'400'000;

std::string Printf(const char* format, auto... values) {
  char text[64];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// NoOutputTimeYet is the engine's placeholder, so a value at or above it counts as nothing
// written, just as zero does.
bool HasOutputTime(const TProgressInfo& info) {
  return info.CurrentDuration > 0 && info.CurrentDuration < NoOutputTimeYet;
}

}  // namespace

std::string ClockText(int64_t milliseconds) {
  // Negative spans clamp to 0. Example: 5,400,000 ms gives hour 1; 5400 s % 3600 / 60 gives 30
  // minutes; 0 seconds; so it reads "01:30:00".
  milliseconds = std::max<int64_t>(milliseconds, 0);
  const int64_t seconds = milliseconds / 1000;
  return Printf("%.2lld:%.2lld:%.2lld", static_cast<long long>(milliseconds / 3'600'000),
                static_cast<long long>(seconds % 3600 / 60), static_cast<long long>(seconds % 60));
}

std::string TimeOfDayText(int64_t milliseconds) {
  // Whole days are dropped before the split: 90,000,000 ms % 86,400,000 leaves 3,600,000, which
  // reads "1:00:00".
  const int64_t seconds = std::max<int64_t>(milliseconds, 0) % MillisecondsPerDay / 1000;
  return Printf("%lld:%.2lld:%.2lld", static_cast<long long>(seconds / 3600), static_cast<long long>(seconds % 3600 / 60),
                static_cast<long long>(seconds % 60));
}

TProgressFigures ProgressFigures(const TProgressInfo& info, std::chrono::milliseconds elapsed) {
  TProgressFigures figures;
  const bool written = HasOutputTime(info);
  const bool knownLength = info.TotalDuration > 0;
  // Integer division: 30 s written of 120 s gives 25; the clamp catches a current time past the
  // total.
  if (written && knownLength)
    figures.Percent = static_cast<int>(std::clamp<int64_t>(info.CurrentDuration * 100 / info.TotalDuration, 0, 100));
  figures.Speed = std::to_string(info.FPS) + " FPS";
  // ClockText takes milliseconds, so CurrentDuration is divided by 1000 first, which treats it as
  // microseconds.
  figures.CurrentTime = ClockText(written ? info.CurrentDuration / 1000 : 0);
  // 1,048,576 bytes make one MB here: 5,767,168 bytes read "5.50 MB".
  figures.FileSize = Printf("%.2f MB", static_cast<double>(info.TotalSize) / 1048576.0);
  figures.Elapsed = TimeOfDayText(elapsed.count());
  // Estimate = total × elapsed / current: 20 s written of 60 s after 10 s of run gives 30 s
  // estimated and 20 s left.
  if (written && knownLength) {
    // In floating point: a long source times a long run overflows 64 bits.
    const auto estimated = static_cast<int64_t>(static_cast<long double>(info.TotalDuration) *
                                                static_cast<long double>(elapsed.count()) /
                                                static_cast<long double>(info.CurrentDuration));
    figures.Estimated = TimeOfDayText(estimated);
    figures.TimeLeft = TimeOfDayText(estimated - elapsed.count());
  }
  return figures;
}
