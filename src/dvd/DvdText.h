#pragma once
// Small text helpers of the DVD source: printf-style formatting into a
// std::string and the fixed-size text fields of the title record.
#include <cstddef>
#include <cstring>
#include <string>

// printf into a std::string. Numbers follow the process's LC_NUMERIC locale,
// which stays "C" (decimal point '.') unless a front end sets a user locale.
std::string DvdSprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A record text field ends at its first zero byte or at the field's end.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}
