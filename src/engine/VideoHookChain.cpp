/*
 * Loads frame hook shared libraries and runs them as an ordered chain over decoded pictures. Add
 * splits an option value into a library name and its arguments, gets the library from a
 * process-wide cache of dlopen handles, and lets the library's Configure build a context. Process
 * passes the same picture to each hook in the order added, so later hooks see earlier changes.
 * Clear releases the contexts, while library handles stay open.
 */
#include "engine/VideoHookChain.h"

#include <dlfcn.h>
#include <map>
#include <mutex>

#include "engine/EngineText.h"
#include "media/FFLog.h"

namespace {

// Upper bound on parts per option value, the library name included; further parts are dropped
// without error.
constexpr size_t kMaxParts = 254;

// Libraries stay loaded for the life of the process, keyed by file name.
struct TLoadedLibraries {
  std::mutex Lock;
  std::map<std::string, void*> Handles;
};

TLoadedLibraries& LoadedLibraries() {
  // Allocated once and never freed, so the cache outlives the destructors of other static objects.
  static TLoadedLibraries* libraries = new TLoadedLibraries;
  return *libraries;
}

void* LibraryHandle(const std::string& fileName) {
  auto& libraries = LoadedLibraries();
  std::lock_guard<std::mutex> guard(libraries.Lock);
  auto found = libraries.Handles.find(fileName);
  if (found != libraries.Handles.end()) return found->second;
  // The dynamic loader finds a library's own dependencies through its
  // RUNPATH; neither the current folder nor PATH is involved.
  void* handle = dlopen(fileName.c_str(), RTLD_NOW);
  // Only successful loads are cached, so a name that failed is tried again on the next call.
  if (handle) libraries.Handles[fileName] = handle;
  else FFLogger().LogFormat(nullptr, llError, "%s", dlerror());
  return handle;
}

// At vertical bars when the value has one, else at blanks.
std::vector<std::string> HookParts(const std::string& value) {
  // With blank separation, empty pieces are dropped; with bar separation they are kept, so
  // "hook.so|a||b" passes an empty argument between a and b.
  const char separator = value.find('|') != std::string::npos ? '|' : ' ';
  std::vector<std::string> parts;
  for (auto& part : SplitText(value, separator)) {
    if (separator == ' ' && part.empty()) continue;
    if (parts.size() == kMaxParts) break;
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

bool TVideoHookChain::Add(const std::string& value, std::string& error) {
  const std::vector<std::string> parts = HookParts(value);
  // The first part names the library and also becomes argv[0] for Configure, so argc counts it.
  const std::string library = parts.empty() ? std::string() : parts[0];
  auto fail = [&](const char* format) {
    if (format) FFLogger().LogFormat(nullptr, llError, format, library.c_str());
    error = "Failed to add video hook function: " + library;
    return false;
  };
  void* handle = library.empty() ? nullptr : LibraryHandle(library);
  if (!handle) return fail(nullptr);
  auto process = reinterpret_cast<TFrameHookProcess>(dlsym(handle, "Process"));
  auto configure = reinterpret_cast<TFrameHookConfigure>(dlsym(handle, "Configure"));
  auto release = reinterpret_cast<TFrameHookRelease>(dlsym(handle, "Release"));
  if (!process) return fail("Failed to find Process entrypoint in %s");
  // Configure is optional for a hook given no arguments but required as soon as any follow the
  // library name; Release is always optional.
  if (!configure && parts.size() > 1) return fail("Failed to find Configure entrypoint in %s");
  void* context = nullptr;
  if (configure) {
    std::vector<std::string> storage(parts);
    std::vector<char*> argv;
    for (auto& part : storage) argv.push_back(part.data());
    argv.push_back(nullptr);
    if (configure(&context, static_cast<int>(storage.size()), argv.data()) != 0)
      return fail("Failed to Configure %s");
  }
  hooks_.push_back({context, process, release});
  return true;
}

void TVideoHookChain::Process(THookPicture* picture, AVPixelFormat pixelFormat, int width, int height,
                              int64_t pts) const {
  for (const auto& hook : hooks_) hook.Process(hook.Context, picture, pixelFormat, width, height, pts);
}

void TVideoHookChain::Clear() {
  for (const auto& hook : hooks_)
    if (hook.Release) hook.Release(hook.Context);
  hooks_.clear();
}
