#pragma once
#include <cstdarg>
// Small text helpers of the engine: printf-style messages, trimming, case,
// and the strict number conversions the option handlers use.
#include <cstdint>
#include <string>
#include <vector>

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, va_list args);

std::string TrimText(const std::string& text);
std::string LowerText(const std::string& text);
bool SameText(const std::string& a, const std::string& b);

// CR LF and lone CR become LF.
std::string UnixLineBreaks(const std::string& text);
std::vector<std::string> SplitText(const std::string& text, char separator);

// Whole-text conversions; anything else raises FFmpegException with
// "'%s' is not a valid integer value" / "... floating point value".
int StrictInt(const std::string& text);
int64_t StrictInt64(const std::string& text);
double StrictFloat(const std::string& text);
