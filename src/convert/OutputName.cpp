#include "convert/OutputName.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

// Characters a volume label may hold that have no place in a file name.
constexpr std::string_view UnsafeNameCharacters = "\\/:*?\"<>|";

std::string WithoutExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string Extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Anything at the path counts as taken, a dangling link too: writing there
// would land in someone else's file.
bool Taken(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  return status.type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::string OutputBaseName(const TOutputNameSource& source, const std::string& extension) {
  if (!source.OnOpticalDrive) return LocalDvdName + extension;
  std::string base = source.VolumeLabel.value_or(NoDiscLabel);
  for (char& c : base)
    if (UnsafeNameCharacters.find(c) != std::string_view::npos) c = '_';
  return WithoutExtension(base) + extension;
}

TResult<std::string> UniqueOutputPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return TResult<std::string>::Failure("No output folder is set.");
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  // An empty label with no extension, "." or ".." would name a folder, never a file.
  const bool namesFolder = name.empty() || name == "." || name == "..";
  if (!namesFolder && !Taken(prefix + name)) return prefix + name;
  const std::string stem = WithoutExtension(name);
  const std::string extension = Extension(name);
  for (int number = 1; number <= MaxOutputNameNumber; ++number) {
    const std::string candidate = prefix + stem + "(" + std::to_string(number) + ")" + extension;
    if (!Taken(candidate)) return candidate;
  }
  return TResult<std::string>::Failure("Cannot find a free output file name in " + prefix + ": \"" + name +
                                       "\" and its numbered forms (1) to (" +
                                       std::to_string(MaxOutputNameNumber) + ") all exist.");
}

TResult<std::string> OutputFilePath(const TOutputNameSource& source, const std::string& folder,
                                    const std::string& extension) {
  return UniqueOutputPath(folder, OutputBaseName(source, extension));
}
