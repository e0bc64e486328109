#pragma once
// JSON text pieces for the commands' machine-readable output.
#include <string>

// A JSON string literal, quotes included. Bytes that are not valid UTF-8
// become U+FFFD, so the output always parses.
std::string JsonString(const std::string& text);
// The shortest text that reads back as the same double; null when not finite.
std::string JsonNumber(double value);
