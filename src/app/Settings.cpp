/*
 * Loads and stores the persistent fields of TGlobalVars, and window placements, in the settings
 * file. One table of keys drives both directions; each entry holds a pointer to a member of one of
 * four types. ReadKey and WriteKey visit that member type to pick the text encoding, and
 * SetDefaultSettings uses the same table's defaults. Reads go through LoadIniFile. Writes go
 * through UpdateIniFile with a callback that sets keys and returns false at the first failed
 * write.
 */
#include "app/Settings.h"

#include <algorithm>
#include <array>

#include "app/FileText.h"
#include "app/IniFile.h"
#include "app/IntegerText.h"

namespace {

using G = TGlobalVars;

// Keys are read and written in array order; an entry without a default is left to the document
// folder or to the branding.
const std::array<TSettingKey, 33> kSystemKeys = {{
    {"LastOpenDir", &G::LastOpenDir, std::nullopt},
    {"OutputFileDir", &G::OutputFileDir, std::nullopt},
    {"OutputFormatClass", &G::OutputFormatClass, std::nullopt},
    {"OutputAudioFormat", &G::OutputAudioFormat, std::nullopt},
    {"OutputVideoFormat", &G::OutputVideoFormat, std::nullopt},
    {"OutputDeviceFormat", &G::OutputDeviceFormat, std::nullopt},
    {"OutputWAVPreset", &G::OutputWAVPreset, 3},
    {"OutputMP3Preset", &G::OutputMP3Preset, 2},
    {"OutputWMAPreset", &G::OutputWMAPreset, 1},
    {"OutputOGGPreset", &G::OutputOGGPreset, 3},
    {"OutputM4APreset", &G::OutputM4APreset, 0},
    {"OutputAACPreset", &G::OutputAACPreset, 3},
    {"OutputFLACPreset", &G::OutputFLACPreset, 5},
    {"OutputMP2Preset", &G::OutputMP2Preset, 0},
    {"OutputAVIPreset", &G::OutputAVIPreset, 3},
    {"OutputMP4Preset", &G::OutputMP4Preset, 3},
    {"OutputFLVPreset", &G::OutputFLVPreset, 1},
    {"OutputSWFPreset", &G::OutputSWFPreset, 1},
    {"OutputMPEGPreset", &G::OutputMPEGPreset, 5},
    {"OutputRMPreset", &G::OutputRMPreset, 1},
    {"OutputWMVPreset", &G::OutputWMVPreset, 16},
    {"OutputMOVPreset", &G::OutputMOVPreset, 7},
    {"Output3GPPreset", &G::Output3GPPreset, 2},
    {"OutputiPodPreset", &G::OutputiPodPreset, 5},
    {"OutputiPhonePreset", &G::OutputiPhonePreset, 1},
    {"OutputAppleTVPreset", &G::OutputAppleTVPreset, 1},
    {"OutputPSPPreset", &G::OutputPSPPreset, 1},
    {"OutputBlackBerryPreset", &G::OutputBlackBerryPreset, 1},
    {"OutputMobilePhonePreset", &G::OutputMobilePhonePreset, 1},
    {"OutputiPadPreset", &G::OutputiPadPreset, 0},
    {"Volume", &G::Volume, 100},
    {"PlayASoundWhenFinished", &G::PlayASoundWhenFinished, 0},
    {"ShutDownWhenFinished", &G::ShutDownWhenFinished, 0},
}};

// Merges the lambdas given to std::visit into one callable, overloaded on each member-pointer
// type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A key's integer value, or the fallback when it is absent or not a number.
int32_t ReadInteger(const TIniFile& ini, std::string_view section, std::string_view key, int32_t fallback) {
  const std::optional<std::string> text = ini.ReadValue(section, key);
  if (!text) return fallback;
  // A value that is present but malformed, such as "12a", also gives the fallback.
  return ParseSettingsInteger(*text).value_or(fallback);
}

void ReadKey(const TIniFile& ini, const TSettingKey& setting, G& vars) {
  const std::string_view key = setting.Key;
  std::visit(Overloaded{
                 [&](std::string G::*field) { vars.*field = ini.ReadString(SystemSection, key, vars.*field); },
                 [&](uint8_t G::*field) {
                   // Keeps only the low 8 bits: 300 reads as 44, and "0x1FF" reads as 255.
                   vars.*field = static_cast<uint8_t>(ReadInteger(ini, SystemSection, key, vars.*field) & 0xFF);
                 },
                 [&](int32_t G::*field) { vars.*field = ReadInteger(ini, SystemSection, key, vars.*field); },
                 [&](bool G::*field) { vars.*field = ReadInteger(ini, SystemSection, key, vars.*field) != 0; },
             },
             setting.Field);
}

bool WriteKey(TIniFile& ini, const TSettingKey& setting, const G& vars) {
  // std::to_string promotes a uint8_t to an integer, so a byte of 65 is written as "65", not as a
  // character.
  const std::string text = std::visit(Overloaded{
                                          [&](std::string G::*field) { return vars.*field; },
                                          [&](uint8_t G::*field) { return std::to_string(vars.*field); },
                                          [&](int32_t G::*field) { return std::to_string(vars.*field); },
                                          [&](bool G::*field) { return std::string(vars.*field ? "1" : "0"); },
                                      },
                                      setting.Field);
  return ini.WriteString(SystemSection, setting.Key, text);
}

}  // namespace

std::span<const TSettingKey> SystemSettingKeys() { return kSystemKeys; }

std::string SettingsPath(const TGlobalVars& vars) { return vars.DataDir + SettingsFileName; }

void SetDefaultSettings(TGlobalVars& vars, const std::string& documentFolder) {
  vars.LastOpenDir = documentFolder;
  vars.OutputFileDir = documentFolder;
  for (const TSettingKey& setting : kSystemKeys) {
    // Fields without a table default keep their value. Among those with a default, only int32_t
    // and bool members are set; the catch-all lambda skips any other type.
    if (!setting.Default) continue;
    const int32_t value = *setting.Default;
    std::visit(Overloaded{
                   [&](int32_t G::*field) { vars.*field = value; },
                   [&](bool G::*field) { vars.*field = value != 0; },
                   [](auto) {},
               },
               setting.Field);
  }
}

TResult<bool> LoadSettings(TGlobalVars& vars) {
  const std::string path = SettingsPath(vars);
  // A missing file is created from the current values, normally the defaults, and false tells the
  // caller that nothing was read.
  if (!IsRegularFile(path)) {
    TResult<void> created = SaveSettings(vars);
    if (!created) return TResult<bool>::Failure(created.Error());
    return false;
  }
  // A file that cannot be read leaves every value at its default.
  const TResult<TIniRead> read = LoadIniFile(path);
  if (read)
    for (const TSettingKey& setting : kSystemKeys) ReadKey(read.Value().Ini, setting, vars);
  // Also true when the existing file could not be parsed.
  return true;
}

TResult<void> SaveSettings(const TGlobalVars& vars) {
  return UpdateIniFile(SettingsPath(vars), [&](TIniFile& ini) {
    for (const TSettingKey& setting : kSystemKeys)
      if (!WriteKey(ini, setting, vars)) return false;
    return true;
  });
}

TWindowPlacement RestoreWindowPos(const TGlobalVars& vars, std::string_view section,
                                  const TWindowPlacement& current, int screenWidth, int screenHeight) {
  TIniFile ini;
  // A missing or unreadable file leaves ini empty, so every read below falls back to the current
  // placement.
  if (TResult<TIniRead> read = LoadIniFile(SettingsPath(vars))) ini = read.Value().Ini;

  TWindowPlacement placement = current;
  placement.Maximized = ReadInteger(ini, section, "maximized", 0) != 0;
  // 64-bit so that stored extremes cannot overflow; a negative stored size
  // counts as none.
  int64_t x = ReadInteger(ini, section, "x", current.Left);
  int64_t y = ReadInteger(ini, section, "y", current.Top);
  const int64_t height = ReadInteger(ini, section, "height", current.Height);
  const int64_t width = ReadInteger(ini, section, "width", current.Width);
  // The stored size is clamped to the screen only for the position arithmetic, and placement keeps
  // the current width and height. Example: on a screen 1920 wide, stored x 1800 and width 400 sum
  // past 1920, so x becomes 1520. A stored width of 3000 clamps to 1920, and x becomes 0.
  const int64_t w = std::clamp<int64_t>(width, 0, std::max(screenWidth, 0));
  const int64_t h = std::clamp<int64_t>(height, 0, std::max(screenHeight, 0));
  if (x + w > screenWidth) x = screenWidth - w;
  if (y + h > screenHeight) y = screenHeight - h;
  // Negative positions end at 0, whether they were stored that way or came from the shift above.
  placement.Left = static_cast<int>(std::max<int64_t>(x, 0));
  placement.Top = static_cast<int>(std::max<int64_t>(y, 0));
  return placement;
}

TResult<void> SaveWindowPos(const TGlobalVars& vars, std::string_view section, const TWindowPlacement& placement) {
  return UpdateIniFile(SettingsPath(vars), [&](TIniFile& ini) {
    const std::pair<const char*, std::string> keys[] = {
        {"x", std::to_string(placement.Left)},
        {"y", std::to_string(placement.Top)},
        {"height", std::to_string(placement.Height)},
        {"width", std::to_string(placement.Width)},
        {"maximized", placement.Maximized ? "1" : "0"},
    };
    // Stops at the first key that cannot be written.
    for (const auto& [key, value] : keys)
      if (!ini.WriteString(section, key, value)) return false;
    return true;
  });
}
