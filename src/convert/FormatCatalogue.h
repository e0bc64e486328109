#pragma once
// The output formats the program writes: three classes, 24 formats, and the
// fixed preset list of each format with the texts the user picks from.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/GlobalVars.h"

enum TFormatClass : uint8_t { fcVideo = 0, fcDevice = 1, fcAudio = 2 };
inline constexpr int FormatClassCount = 3;

struct TOutputFormat {
  uint8_t Class;   // TFormatClass
  uint8_t Number;  // position within its class; the value of the class's format field
  const char* Name;        // as the user knows it: "AVI", "Apple TV"
  const char* Key;         // stem of the control and settings names: "AppleTV"
  const char* Button;      // "ButtonFormatAppleTV"
  const char* PresetList;  // "ImageComboBoxAppleTVPresets"
  const char* Label;       // shown beside the preset button: "[AppleTV]"
  const char* Extension;   // ".mp4"
  const char* PresetKey;   // settings key of the chosen preset: "OutputAppleTVPreset"
  int32_t TGlobalVars::*PresetIndex;  // where the chosen preset is kept
  int32_t DefaultPreset;              // chosen when no settings exist
  std::span<const char* const> Presets;  // texts in list order
};

// All formats, class by class, each class in format number order.
std::span<const TOutputFormat> OutputFormats();

// "Video", "Device", "Audio"; empty for any other number.
std::string_view FormatClassName(int formatClass);

// The format, or nullptr when the class or the number is out of range.
const TOutputFormat* FindOutputFormat(int formatClass, int number);
// By Name or Key, ignoring case and blanks ("apple tv", "AppleTV",
// "mobilephone"); nullptr when none matches.
const TOutputFormat* FindOutputFormat(std::string_view name);

inline int PresetCount(const TOutputFormat& format) { return static_cast<int>(format.Presets.size()); }
// The text of a preset; empty when the index is outside the list.
std::string PresetText(const TOutputFormat& format, int index);
