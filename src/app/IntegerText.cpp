/*
 * Turns configuration integer text into 32-bit values. ParseDecimalInt32 accepts an optional sign
 * and decimal digits. ParseSettingsInteger also accepts a "0x"/"0X" hexadecimal form and otherwise
 * hands the text to the decimal parser. Both return an empty optional rather than a partial value.
 */
#include "app/IntegerText.h"

#include <charconv>

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::optional<int32_t> ParseDecimalInt32(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Only digits may follow the sign, so " 5", "5x" and a second sign are rejected before
  // from_chars runs.
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;

  // Parse the magnitude wide so that -2147483648 is accepted and overflow is seen.
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  // Example: "-2147483648" gives magnitude 2147483648 and value INT32_MIN, which is accepted;
  // "2147483648" is above INT32_MAX and is rejected.
  if (magnitude > 2147483648ULL || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::optional<int32_t> ParseSettingsInteger(std::string_view text) {
  // At least one character must follow the prefix, so a bare "0x" goes to the decimal parser,
  // which rejects it.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::string_view digits = text.substr(2);
    for (char c : digits)
      if (!IsHexDigit(c)) return std::nullopt;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc() || end != digits.data() + digits.size() || value > UINT32_MAX)
      return std::nullopt;
    // Values above INT32_MAX wrap: "0xFFFFFFFF" gives -1, and "0x80000000" gives INT32_MIN.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  }
  return ParseDecimalInt32(text);
}
