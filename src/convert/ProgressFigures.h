#pragma once
// What a progress display shows for one progress event of a running
// conversion: the percentage, the position reached in the source, the speed,
// the output size so far and the elapsed, estimated and remaining times. The
// progress window and the command line show the same figures under the same
// titles.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/EncoderEvents.h"

inline constexpr char EstimatedTimeTitle[] = "Estimated time:";
inline constexpr char ElapsedTimeTitle[] = "Elapsed time:";
inline constexpr char TimeLeftTitle[] = "Time left:";
inline constexpr char SpeedTitle[] = "Speed:";
inline constexpr char FileSizeTitle[] = "File size:";
inline constexpr char CurrentTimeTitle[] = "Current time:";
// What a value reads before the first progress event.
inline constexpr char NoFigureYet[] = "...";

// The engine's CurrentDuration while no output stream has a positive time.
inline constexpr int64_t NoOutputTimeYet = 10'000'000'000'000'000;

struct TProgressFigures {
  // CurrentDuration * 100 div TotalDuration, within 0..100; none while the
  // length is unknown or nothing is written yet (the bar stays where it is).
  std::optional<int> Percent;
  std::string Speed;        // "25 FPS"
  std::string CurrentTime;  // "00:30:00"; hours keep growing past 99
  std::string FileSize;     // "5.50 MB"
  std::string Elapsed;      // "0:10:00"
  // Need a known length and some output; none meanwhile (the labels stay).
  std::optional<std::string> Estimated;
  std::optional<std::string> TimeLeft;
};

// elapsed: the time since the run started (now - ConvertStartTime).
TProgressFigures ProgressFigures(const TProgressInfo& info, std::chrono::milliseconds elapsed);

// "%.2d:%.2d:%.2d" of hours, minutes and seconds.
std::string ClockText(int64_t milliseconds);
// "h:nn:ss" as a time of day: whole days are dropped, hours have no leading
// zero; negative spans read 0:00:00.
std::string TimeOfDayText(int64_t milliseconds);
