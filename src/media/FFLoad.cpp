/*
 * Checks, for each library item, that the FFmpeg library found at run time has the major version
 * the program was built against. It then marks the item loaded and installs its hooks: the
 * protocols for avformat, and the logger callback for avutil. Item and set operations share one
 * recursive lock, so a set operation can call item operations while holding it. The folder and
 * error texts have their own mutex, so readers of LastError never wait for a load. FFLoader()
 * returns the single loader that LoadLibraries and LibrariesLoaded use with the component set.
 */
#include "media/FFLoad.h"

#include <dlfcn.h>

#include "media/FFLog.h"
#include "media/Protocols.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// Each entry sits at the position of its enum value, because items_ and loaded_ are indexed by
// position and the Index field is not consulted.
const TLibraryItems LIBRARY_ITEMS = {{
    {liAVCodec, "avcodec", LIBAVCODEC_VERSION_MAJOR, avcodec_version},
    {liAVDevice, "avdevice", LIBAVDEVICE_VERSION_MAJOR, avdevice_version},
    {liAVFilter, "avfilter", LIBAVFILTER_VERSION_MAJOR, avfilter_version},
    {liAVFormat, "avformat", LIBAVFORMAT_VERSION_MAJOR, avformat_version},
    {liAVUtil, "avutil", LIBAVUTIL_VERSION_MAJOR, avutil_version},
    {liSwScale, "swscale", LIBSWSCALE_VERSION_MAJOR, swscale_version},
    {liSwResample, "swresample", LIBSWRESAMPLE_VERSION_MAJOR, swresample_version},
}};

// Guards every array access by index; a negative index or one of 7 or more is rejected.
bool ValidIndex(int index) { return index >= 0 && index < LIBRARY_ITEM_COUNT; }

// Unpacks the library's packed version number (major << 16 | minor << 8 | micro); for example,
// 60.3.100 becomes "60.3.100".
std::string VersionString(unsigned version) {
  return std::to_string(AV_VERSION_MAJOR(version)) + "." + std::to_string(AV_VERSION_MINOR(version)) + "." +
         std::to_string(AV_VERSION_MICRO(version));
}

// Where the system loader found the library, for the error text.
std::string LoadedFrom(const TLibraryItem& item) {
  Dl_info info{};
  // dladdr on the address of the version function names the shared object that holds it. When
  // dladdr fails or gives no file name, the expected name is used instead.
  if (dladdr(reinterpret_cast<void*>(item.RuntimeVersion), &info) && info.dli_fname) return info.dli_fname;
  return LibraryFileName(item);
}

}  // namespace

const TLibraryItems& LibraryItems() { return LIBRARY_ITEMS; }

std::string LibraryFileName(const TLibraryItem& item) {
  // For example, avcodec built against major 60 gives "libavcodec.so.60".
  return "lib" + std::string(item.BaseName) + ".so." + std::to_string(item.Version);
}

TFFLoader::TFFLoader() : TFFLoader(LIBRARY_ITEMS) {}

TFFLoader::TFFLoader(const TLibraryItems& items) : items_(items) {}

void TFFLoader::SetLibraryFolder(const std::string& folder) {
  std::lock_guard lock(textLock_);
  folder_ = folder;
}

std::string TFFLoader::LibraryFolder() const {
  std::lock_guard lock(textLock_);
  return folder_;
}

std::string TFFLoader::LastError() const {
  std::lock_guard lock(textLock_);
  return lastError_;
}

void TFFLoader::SetLastError(const std::string& text) {
  std::lock_guard lock(textLock_);
  lastError_ = text;
}

bool TFFLoader::LoadLibraryItem(int index) {
  // The index is checked before the lock is taken, so a bad index fails without waiting for
  // another load.
  if (!ValidIndex(index)) {
    SetLastError("Load library error: unknown library item " + std::to_string(index));
    return false;
  }
  // Recursive because LoadLibrarySet already holds this lock when it calls here.
  std::lock_guard lock(loadLock_);
  const TLibraryItem& item = items_[index];
  if (!loaded_[index].load()) {
    unsigned runtime = item.RuntimeVersion();
    // Only the major version is compared, so a library with another minor or micro number still
    // passes.
    if (static_cast<int>(AV_VERSION_MAJOR(runtime)) != item.Version) {
      SetLastError("Load library " + LibraryFileName(item) + " error: " + LoadedFrom(item) + " has version " +
                   VersionString(runtime));
      return false;
    }
    // The flag is set only after the version check, so a failed item stays unloaded.
    loaded_[index].store(true);
  }
  // Again when it was loaded before: the hooks are idempotent.
  InstallHooks(index);
  return true;
}

void TFFLoader::InstallHooks(int index) {
  switch (index) {
    case liAVFormat:
      RegisterProtocols();
      break;
    case liAVUtil:
      // InstallLogger is read at each load: when it is cleared beforehand, avutil keeps the
      // library's own callback.
      if (InstallLogger.load()) TFFLogger::Install();
      break;
    default:
      break;
  }
}

// No lock is taken: the flag is atomic, so a query never waits for a running load.
bool TFFLoader::LibraryLoaded(int index) const { return ValidIndex(index) && loaded_[index].load(); }

void TFFLoader::UnloadLibraryItem(int index) {
  if (!ValidIndex(index)) return;
  std::lock_guard lock(loadLock_);
  // exchange makes a second unload a no-op, so the logger is uninstalled only when avutil really
  // goes from loaded to unloaded.
  if (!loaded_[index].exchange(false)) return;
  // The library stays mapped; its messages go back to its own callback.
  if (index == liAVUtil && InstallLogger.load()) TFFLogger::Uninstall();
}

bool TFFLoader::LoadLibrarySet(TLibrarySet set) {
  if (!set) {
    SetLastError("Load library set error: the set is empty");
    return false;
  }
  std::lock_guard lock(loadLock_);
  for (int index = 0; index < LIBRARY_ITEM_COUNT; ++index) {
    // Bit n selects item n; the loop stops at 7, so the eighth bit of the byte is never looked at.
    if (!(set & (1u << index))) continue;
    if (!LoadLibraryItem(index)) {
      // The lock is still held here, so no other load can run between the failure and this
      // rollback.
      UnloadLibrarySet(set);
      return false;
    }
  }
  return true;
}

bool TFFLoader::LibrarySetLoaded(TLibrarySet set) const {
  // An empty set reports false rather than counting as loaded.
  if (!set) return false;
  for (int index = 0; index < LIBRARY_ITEM_COUNT; ++index) {
    if ((set & (1u << index)) && !loaded_[index].load()) return false;
  }
  return true;
}

void TFFLoader::UnloadLibrarySet(TLibrarySet set) {
  std::lock_guard lock(loadLock_);
  for (int index = 0; index < LIBRARY_ITEM_COUNT; ++index) {
    if (set & (1u << index)) UnloadLibraryItem(index);
  }
}

std::string TFFLoader::VersionText(int index) const {
  if (!ValidIndex(index)) return {};
  // The version reported is the run-time library's, not the one the program was built against.
  return VersionString(items_[index].RuntimeVersion());
}

TFFLoader& FFLoader() {
  // Never destroyed: the libraries stay linked until the process is gone.
  static TFFLoader* loader = new TFFLoader;
  return *loader;
}

// Sees the same loader, and so the same flags, that LoadLibraries sets.
bool LibrariesLoaded() { return FFLoader().LibrarySetLoaded(COMPONENT_LIBRARY_SET); }

bool LoadLibraries(const std::string& folder, std::string& lastError) {
  TFFLoader& loader = FFLoader();
  loader.SetLibraryFolder(folder);
  if (loader.LoadLibrarySet(COMPONENT_LIBRARY_SET)) return true;
  lastError = loader.LastError();
  return false;
}
