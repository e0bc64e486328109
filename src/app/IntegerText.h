#pragma once
// Integer texts as the configuration files hold them.
#include <cstdint>
#include <optional>
#include <string_view>

// Optional sign and decimal digits, nothing else; empty when the text is not
// such a number or does not fit 32 bits.
std::optional<int32_t> ParseDecimalInt32(std::string_view text);

// A settings value: decimal, or hexadecimal after "0x"/"0X" (up to 32 bits,
// which wrap to the signed range as the writer of such values means them).
std::optional<int32_t> ParseSettingsInteger(std::string_view text);
