#pragma once
// The settings file "~system.dat" in the data folder: section "System" holds
// the persistent fields of TGlobalVars, sections "Form" and "FormLog" the
// window positions. Every call reads the file, does its work and, when it
// writes, replaces the file in one step; nothing stays open between calls.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "app/GlobalVars.h"
#include "app/Result.h"

inline constexpr char SettingsFileName[] = "~system.dat";
inline constexpr char SystemSection[] = "System";
inline constexpr char MainWindowSection[] = "Form";
inline constexpr char LogWindowSection[] = "FormLog";

// A persistent field. The field's type gives the encoding: text as it is;
// integers in decimal (read also as "0x" hexadecimal); booleans as "1"/"0",
// read as any non-zero integer; bytes as integers, read to their low 8 bits.
// Unreadable values keep the field's current value.
struct TSettingKey {
  const char* Key;
  std::variant<std::string TGlobalVars::*, uint8_t TGlobalVars::*, int32_t TGlobalVars::*, bool TGlobalVars::*> Field;
  // The value the field takes before the file is read; none for the folders
  // (the document folder) and the format choice (the branding).
  std::optional<int32_t> Default;
};

// Section "System" in reading and writing order.
std::span<const TSettingKey> SystemSettingKeys();

std::string SettingsPath(const TGlobalVars& vars);

// The values before the file is read: both folders from documentFolder, the
// table's defaults for the presets, the volume and the completion flags. The
// format class and formats keep what the branding set.
void SetDefaultSettings(TGlobalVars& vars, const std::string& documentFolder);

// Reads section "System" into the record; true when the file existed. A
// missing file is created with every key of the record's current values
// (false), or the error "Unable to write to <path>".
TResult<bool> LoadSettings(TGlobalVars& vars);
// Writes every key of section "System"; other keys and sections stay.
TResult<void> SaveSettings(const TGlobalVars& vars);

struct TWindowPlacement {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool Maximized = false;
  bool operator==(const TWindowPlacement&) const = default;
};

// The placement to apply to a window now at `current`: the stored position,
// moved so that the stored size fits on the screen. The size is never
// changed; `maximized` tells whether to maximise the window.
TWindowPlacement RestoreWindowPos(const TGlobalVars& vars, std::string_view section,
                                  const TWindowPlacement& current, int screenWidth, int screenHeight);
// Writes x, y, height, width and maximized of the window to the section.
TResult<void> SaveWindowPos(const TGlobalVars& vars, std::string_view section, const TWindowPlacement& placement);
