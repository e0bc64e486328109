#pragma once
// The line scrambling of the branding file. Every byte of a line is
// complemented; lines end with LF, which is never the complement of a byte of
// UTF-8 text (0xF5 never occurs in UTF-8).
#include <string>
#include <string_view>
#include <vector>

#include "app/Result.h"

// Complements every byte (XOR 0xFF); the routine is its own inverse.
std::string UnscrambleLine(std::string_view line);

// Splits a scrambled file into its plain lines. A CR before the LF (a file
// whose line ends were converted) is dropped before unscrambling, a CR that
// was scrambled with the line after it, and a leading UTF-8 byte order mark
// is removed from the first line.
std::vector<std::string> UnscrambleText(std::string_view scrambled);

// Scrambles plain text (LF or CR LF line ends) into the file form, one
// scrambled line per plain line, each ended by LF. Fails, naming the line,
// when a byte would turn into a line break: 0xF5 anywhere or 0xF2 at a
// line's end; UTF-8 text has neither.
TResult<std::string> ScrambleText(std::string_view plain);
