#pragma once
// Small texts the media components share: library error codes, durations,
// file sizes and stream kinds.
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/avutil.h>
}

// name + ": " + the readable text of a library error code (a negative
// AVERROR value, errno-based or tagged).
std::string ErrorText(const std::string& name, int code);

// "hh:mm:ss.mmm" (milliseconds truncated), or "N/A" for AV_NOPTS_VALUE.
std::string FormatDuration(int64_t microseconds);

// "%d Byte" up to 1024, then KB, MB and GB with two decimals.
std::string FormatFileSize(int64_t bytes);

// "Video", "Audio", "Data", "Subtitle", "Attachment"; "Unknown" otherwise.
const char* StreamKindName(AVMediaType kind);
