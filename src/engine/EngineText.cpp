/*
 * Formats printf-style text into a std::string, trims blanks, lowers and compares case-blind,
 * turns CR line breaks into LF, splits on a separator, and converts whole strings to numbers. The
 * number converters throw FFmpegException when anything is left over. StrictInt and StrictInt64
 * share one private scanner, so they accept the same decimal and hexadecimal forms and differ only
 * in range.
 */
#include "engine/EngineText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "engine/FFmpegException.h"

std::string FormatTextV(const char* format, va_list args) {
  va_list copy;
  // The sizing call uses up a va_list, so it measures on a copy and the caller's list is still
  // usable for the real write.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The size passed is one more than the text so the terminating NUL lands in the string's own
  // buffer; a negative length from a formatting error leaves an empty string.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(format, args);
  va_end(args);
  return text;
}

std::string TrimText(const std::string& text) {
  // Control characters count as blanks, as a line editor's trim does.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t first = 0;
  size_t last = text.size();
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

std::string LowerText(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool SameText(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

std::string UnixLineBreaks(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      result.push_back('\n');
      // A CR followed by LF emits one LF and skips the LF, so "a\r\nb" and "a\rb" both become
      // "a\nb".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      result.push_back(text[i]);
    }
  }
  return result;
}

std::vector<std::string> SplitText(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    // Empty text gives one empty part, and adjacent or trailing separators give empty parts:
    // "a,,b" split on ',' gives "a", "", "b".
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

namespace {

// Decimal or "$"/"0x" hexadecimal, with an optional sign; no blanks.
bool ParseInteger(const std::string& text, long long& value) {
  // strtoull would skip leading blanks itself, so they are rejected here to keep the match
  // whole-text.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  std::string digits = text;
  bool negative = false;
  size_t at = 0;
  // The sign is taken before the prefix, so "-$1F" parses as base 16, magnitude 31, value -31.
  if (digits[at] == '+' || digits[at] == '-') negative = digits[at++] == '-';
  int base = 10;
  if (digits.compare(at, 1, "$") == 0) {
    base = 16;
    at += 1;
  } else if (digits.compare(at, 2, "0x") == 0 || digits.compare(at, 2, "0X") == 0) {
    base = 16;
    at += 2;
  }
  // This keeps strtoull from accepting a second sign or a blank after the prefix. In base 10,
  // isxdigit lets "a1" through, but strtoull stops at 'a' and the end check below rejects it.
  if (at >= digits.size() || !std::isxdigit(static_cast<unsigned char>(digits[at]))) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long magnitude = std::strtoull(digits.c_str() + at, &end, base);
  if (errno != 0 || *end != '\0') return false;
  // Only a negative value may reach 2^63, so "-9223372036854775808" is accepted and
  // "9223372036854775808" is rejected.
  if (magnitude > static_cast<unsigned long long>(INT64_MAX) + (negative ? 1 : 0)) return false;
  // The negation is done on the unsigned magnitude, so the smallest int64 value never needs a
  // signed negate that would overflow.
  value = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
  return true;
}

}  // namespace

int64_t StrictInt64(const std::string& text) {
  long long value = 0;
  if (!ParseInteger(text, value)) throw FFmpegException(FormatText("'%s' is not a valid integer value", text.c_str()));
  return value;
}

int StrictInt(const std::string& text) {
  long long value = 0;
  // The same scanner is used, then the value must fit 32 bits: "2147483648" throws, "-2147483648"
  // passes.
  if (!ParseInteger(text, value) || value < INT32_MIN || value > INT32_MAX)
    throw FFmpegException(FormatText("'%s' is not a valid integer value", text.c_str()));
  return static_cast<int>(value);
}

double StrictFloat(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  // strtod runs only on non-empty text that starts without a blank. The || chain below stops at
  // those two tests before it reads *end, so end is never read while still null.
  const double value = text.empty() || std::isspace(static_cast<unsigned char>(text[0]))
                           ? 0.0
                           : std::strtod(text.c_str(), &end);
  // strtod accepts hex floats, inf and nan, so any text with x, X, n or N is refused. errno
  // catches results out of double's range.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) || errno != 0 || *end != '\0' ||
      text.find_first_of("xXnN") != std::string::npos)  // no hex floats, inf or nan
    throw FFmpegException(FormatText("'%s' is not a valid floating point value", text.c_str()));
  return value;
}
