/*
 * Works out where the program lives and where the user's data goes. Program folders come from
 * /proc/self/exe, read once and cached. User folders come from XDG_CONFIG_HOME, user-dirs.dirs,
 * and HOME or the password entry. The per-title data folder is created when it is missing. Folders
 * meant for joining end with "/", while AppDataFolder and DocumentFolder return theirs without
 * one, except "/".
 */
#include "app/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/FileText.h"

namespace {

// An empty path counts as no folder, so DocumentFolder skips empty candidates.
bool IsFolder(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A set HOME is taken even when that folder does not exist. The password lookup uses a fixed 16
// KiB buffer, and any failure gives an empty home.
std::string HomeFolder() {
  std::string home = Environment("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "";
}

// A lone "/" is kept, so "a//" gives "a" and "/" stays "/".
std::string WithoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// XDG_DOCUMENTS_DIR="$HOME/..." or "/..." from user-dirs.dirs; empty when absent.
std::string ConfiguredDocumentFolder(const std::string& home) {
  TResult<std::string> text = ReadFileText(PathJoin(AppDataFolder(), "user-dirs.dirs"));
  if (!text) return "";
  std::string_view rest = text.Value();
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);

    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    if (line.size() < 2 || line.front() != '"') continue;
    const size_t close = line.find_last_of('"');
    // A value with only its opening quote is skipped.
    if (close == 0) continue;
    line = line.substr(1, close - 1);

    std::string value;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
    if (value.starts_with("$HOME") && (value.size() == 5 || value[5] == '/')) {
      if (home.empty()) continue;
      value = home + value.substr(5);
    }
    if (value.starts_with('/')) return value;
  }
  return "";
}

// Creates each prefix in turn, so "/a/b" tries "/a" and then "/a/b". An existing prefix (EEXIST)
// is fine. The final IsFolder rejects a last part that exists but is not a folder.
bool MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  return IsFolder(path);
}

}  // namespace

std::string IncludeTrailingSlash(std::string folder) {
  if (!folder.ends_with('/')) folder += '/';
  return folder;
}

std::string PathJoin(const std::string& folder, const std::string& name) {
  return IncludeTrailingSlash(folder) + name;
}

std::string ExecutableFolder() {
  // Worked out once on first call. A read that fills the buffer may be cut short, so the buffer
  // doubles and readlink runs again. If readlink fails, the result is "/".
  static const std::string folder = [] {
    std::vector<char> buffer(4096);
    for (;;) {
      const ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size());
      if (got < 0) return std::string("/");
      if (static_cast<size_t>(got) < buffer.size()) {
        const std::string path(buffer.data(), static_cast<size_t>(got));
        return path.substr(0, path.rfind('/') + 1);
      }
      buffer.resize(buffer.size() * 2);
    }
  }();
  return folder;
}

std::string LibraryFolder() { return ExecutableFolder() + "lib"; }

std::string SoundFolder() { return ExecutableFolder() + "sounds/"; }

std::string ResourceFolder(const std::string& resFolder) { return SoundFolder() + resFolder + "/"; }

std::string AppDataFolder() {
  const std::string configured = Environment("XDG_CONFIG_HOME");
  // Relative values are invalid by the XDG rules and ignored.
  if (configured.starts_with('/')) return WithoutTrailingSlashes(configured);
  const std::string home = HomeFolder();
  if (home.empty()) return "/";
  return WithoutTrailingSlashes(PathJoin(home, ".config"));
}

// All candidates are built up front, and the first existing folder is returned.
std::string DocumentFolder() {
  const std::string home = HomeFolder();
  const std::string candidates[] = {
      ConfiguredDocumentFolder(home),
      home.empty() ? "" : PathJoin(home, "Documents"),
      home,
  };
  for (const std::string& folder : candidates)
    if (IsFolder(folder)) return WithoutTrailingSlashes(folder);
  return "/";
}

// "AC/DC" becomes "AC DC". An empty title gives appData itself.
std::string DataFolderName(const std::string& appData, const std::string& title) {
  std::string name = title;
  std::replace(name.begin(), name.end(), '/', ' ');
  if (name.empty()) return IncludeTrailingSlash(appData);
  return PathJoin(appData, name) + "/";
}

std::string MakeDataFolder(const std::string& appData, const std::string& title) {
  const std::string folder = DataFolderName(appData, title);
  // An existing folder is returned as it is. Otherwise the folder and its parents are created with
  // mode 0700.
  if (IsFolder(folder) || MakeFolders(WithoutTrailingSlashes(folder))) return folder;
  return IncludeTrailingSlash(appData);
}
