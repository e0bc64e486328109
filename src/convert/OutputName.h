#pragma once
// The name of a conversion's single output file: the disc's volume label, or
// "Local_DVD" for a DVD folder on disk, with the format's extension, made
// unique in the output folder with "(1)", "(2)", ... so that no existing file
// is ever chosen.
#include <optional>
#include <string>

#include "app/Result.h"

inline constexpr char LocalDvdName[] = "Local_DVD";
inline constexpr char NoDiscLabel[] = "No CD Present";
inline constexpr int MaxOutputNameNumber = 32767;

// Where the converted titles come from. The caller finds out whether the
// source path is an optical drive and reads its label; nothing when the
// label cannot be read.
struct TOutputNameSource {
  bool OnOpticalDrive = false;
  std::optional<std::string> VolumeLabel;
};

// The file name before the uniqueness step: the label with every character
// that cannot stand in a file name replaced by "_", its part from the last
// "." on replaced by the extension; or "Local_DVD" + extension.
std::string OutputBaseName(const TOutputNameSource& source, const std::string& extension);

// folder + name, or folder + name without extension + "(n)" + extension for
// the first n from 1 to 32767 that names nothing existing. Fails when the
// folder is empty or every number is taken.
TResult<std::string> UniqueOutputPath(const std::string& folder, const std::string& name);

// Both steps: the full path of a file that does not exist yet.
TResult<std::string> OutputFilePath(const TOutputNameSource& source, const std::string& folder,
                                    const std::string& extension);
