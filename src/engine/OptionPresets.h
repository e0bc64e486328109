#pragma once
// The built-in option presets ("vpre" and friends look here before they look
// for a file): one option per line, a name, "=" and a value.
#include <span>
#include <string>

struct TOptionsPreset {
  const char* Name;
  const char* Text;
};

// All built-in presets, in table order.
std::span<const TOptionsPreset> OptionsPresets();
// The preset of that name, letter case ignored; nullptr when there is none.
const TOptionsPreset* FindOptionsPreset(const std::string& name);
