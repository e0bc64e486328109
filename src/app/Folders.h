#pragma once
// The folders the program works in. Folders that files are joined to end with
// "/"; the user's folders follow the XDG conventions.
#include <string>

// Appends "/" unless the text already ends with one.
std::string IncludeTrailingSlash(std::string folder);
// folder + "/" (unless it ends with one) + name.
std::string PathJoin(const std::string& folder, const std::string& name);

// The running executable's folder, with trailing "/".
std::string ExecutableFolder();
// Executable folder + "lib", without trailing "/": the loaders add it.
std::string LibraryFolder();
// Executable folder + "sounds/": done.wav and the resource folders.
std::string SoundFolder();
// Executable folder + "sounds/" + resFolder + "/": skin and pictures.
std::string ResourceFolder(const std::string& resFolder);

// $XDG_CONFIG_HOME, else ~/.config; "/" when there is no home either.
std::string AppDataFolder();
// The XDG documents folder (user-dirs.dirs), else ~/Documents, else the home
// folder; only existing folders count. "/" when nothing is found.
std::string DocumentFolder();

// appData + "/" + title with each "/" replaced by a blank + "/".
std::string DataFolderName(const std::string& appData, const std::string& title);
// The data folder, created with its parents when missing; when it cannot be
// created, the appData folder itself (with trailing "/").
std::string MakeDataFolder(const std::string& appData, const std::string& title);
