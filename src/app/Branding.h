#pragma once
// The branding configuration: the scrambled INI file "vodavide.dll" beside the
// executable that gives the program its title, texts, help links, look, the
// formats it offers and the initial format choice. Read-only.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/GlobalVars.h"
#include "app/IniFile.h"
#include "app/Result.h"
#include "app/Scramble.h"

inline constexpr char BrandingFileName[] = "vodavide.dll";
inline constexpr char BrandingSection[] = "SYSTEM";

// A format the branding can switch on or off, by its key. The table is in the
// order of the format buttons, which is the order of the format numbers
// within each class.
struct TBrandingFormat {
  const char* Key;
  uint8_t Class;   // 0 video, 1 device, 2 audio
  uint8_t Number;  // format number within its class
};

inline constexpr size_t BrandingFormatCount = 24;
inline constexpr std::array<TBrandingFormat, BrandingFormatCount> BrandingFormats = {{
    {"AVI", 0, 0},     {"MP4", 0, 1},     {"FLV", 0, 2},        {"SWF", 0, 3},         {"MPEG", 0, 4},
    {"RM", 0, 5},      {"WMV", 0, 6},     {"MOV", 0, 7},        {"3GP", 0, 8},         {"IPOD", 1, 0},
    {"IPHONE", 1, 1},  {"APPLETV", 1, 2}, {"PSP", 1, 3},        {"BLACKBERRY", 1, 4},  {"MOBILEPHONE", 1, 5},
    {"IPAD", 1, 6},    {"WAV", 2, 0},     {"MP3", 2, 1},        {"WMA", 2, 2},         {"OGG", 2, 3},
    {"AAC", 2, 4},     {"M4A", 2, 5},     {"FLAC", 2, 6},       {"MP2", 2, 7},
}};

struct TBranding {
  std::string Name;  // the application title
  std::string Version;
  std::string Copyright;
  int32_t Skin = 0;  // layout variant 1..4; other values keep the designed layout
  std::string ResFolder;
  std::string HelpContectLink;
  std::string HelpHowTosTutorialVideosLink;
  std::string HelpHomePageLink;
  std::string HelpMoreFreeToolsLink;
  std::string HelpCheckForUpdatesLink;
  std::string HelpSupportLink;
  std::array<bool, BrandingFormatCount> Formats{};  // in BrandingFormats order
  int32_t DefaultVideo = 0;
  int32_t DefaultDevice = 0;
  int32_t DefaultAudio = 0;
  int32_t DefaultClass = 0;

  // Whether the format with this key ("MP4", "IPOD", ...; any case) is offered.
  bool FormatEnabled(std::string_view key) const;
};

// A flag is set exactly by "True" or "Yes".
bool BrandingFlag(std::string_view text);

// Strict integer conversion of a branding value; the error reads
// "'<text>' is not a valid integer value".
TResult<int32_t> BrandingInteger(std::string_view text);

// The branding file of the folder (path join rule applies), unscrambled into
// an INI document. A missing or unreadable file gives
// "Cannot open file "<path>". <system text>".
TResult<TIniFile> ReadBrandingFile(const std::string& folder);

// Just the title ("Name", empty when absent), as start-up needs it.
TResult<std::string> ReadApplicationTitle(const std::string& folder);

// Every key; fails at the first integer key that does not convert, in the
// order Skin, DefaultVideo, DefaultDevice, DefaultAudio, DefaultClass.
TResult<TBranding> ParseBranding(const TIniFile& ini);
TResult<TBranding> ReadBranding(const std::string& folder);

// Copies the texts into the record and sets the initial choice: the class
// only when DefaultClass is 0, 1 or 2, each format from the low byte of
// its Default key.
void ApplyBranding(const TBranding& branding, TGlobalVars& vars);
