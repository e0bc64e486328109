#pragma once
// English names of the two-letter language codes DVDs carry.
#include <string_view>

// The name for a lower-case code, or an empty view when the code is unknown.
std::string_view LanguageName(std::string_view code);
