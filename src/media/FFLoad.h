#pragma once
// The process-wide media library loader. The FFmpeg libraries are linked as
// packages, so "loading" an item checks that the library found at run time
// has the major version the program was built against, and then installs the
// hooks that belong to it. The loaded-state queries, the results and the
// error texts behave as they would for libraries loaded by hand.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

enum TLibraryItemIndex : int {
  liAVCodec = 0,
  liAVDevice,
  liAVFilter,
  liAVFormat,
  liAVUtil,
  liSwScale,
  liSwResample,
};
constexpr int LIBRARY_ITEM_COUNT = 7;

// Bit n stands for item n.
using TLibrarySet = uint8_t;
constexpr TLibrarySet LibraryBit(TLibraryItemIndex index) { return static_cast<TLibrarySet>(1u << index); }
constexpr TLibrarySet FULL_LIBRARY_SET = (1u << LIBRARY_ITEM_COUNT) - 1;
// What the encoder component and the player need: everything but avdevice.
constexpr TLibrarySet COMPONENT_LIBRARY_SET = FULL_LIBRARY_SET & ~LibraryBit(liAVDevice);

struct TLibraryItem {
  TLibraryItemIndex Index;
  const char* BaseName;
  int Version;                  // major version the program was built against
  unsigned (*RuntimeVersion)();  // version number of the library in use
};
using TLibraryItems = std::array<TLibraryItem, LIBRARY_ITEM_COUNT>;

// The libraries the program uses, in loading order.
const TLibraryItems& LibraryItems();
// "lib" + base name + ".so." + major version.
std::string LibraryFileName(const TLibraryItem& item);

class TFFLoader {
 public:
  TFFLoader();
  explicit TFFLoader(const TLibraryItems& items);
  TFFLoader(const TFFLoader&) = delete;
  TFFLoader& operator=(const TFFLoader&) = delete;

  // Kept for the callers that name where the libraries live; linked
  // libraries are found by the system loader.
  void SetLibraryFolder(const std::string& folder);
  std::string LibraryFolder() const;
  std::string LastError() const;

  // When set (the default), loading avutil installs the logger's callback.
  std::atomic<bool> InstallLogger{true};

  // Items go in ascending order; the first failure unloads the whole set
  // and leaves its text in LastError.
  bool LoadLibrarySet(TLibrarySet set);
  bool LibrarySetLoaded(TLibrarySet set) const;
  // Item indexes outside the table are never loaded.
  bool LoadLibraryItem(int index);
  bool LibraryLoaded(int index) const;
  void UnloadLibrarySet(TLibrarySet set);
  void UnloadLibraryItem(int index);

  // "major.minor.micro" of the library in use ("" for an unknown index).
  std::string VersionText(int index) const;

 private:
  void InstallHooks(int index);
  void SetLastError(const std::string& text);

  TLibraryItems items_;
  std::array<std::atomic<bool>, LIBRARY_ITEM_COUNT> loaded_{};
  mutable std::mutex textLock_;  // guards folder_ and lastError_
  std::string folder_;
  std::string lastError_;
  std::recursive_mutex loadLock_;  // one load or unload at a time
};

// The loader of the process.
TFFLoader& FFLoader();

// What the encoder component and the player call: the component set.
bool LibrariesLoaded();
// Sets the folder and loads the component set; on failure lastError gets the
// loader's text.
bool LoadLibraries(const std::string& folder, std::string& lastError);
