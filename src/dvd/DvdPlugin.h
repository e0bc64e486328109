#pragma once
// The binding to the DVD plug-in lib/dvddec.so: loads it once, initialises it,
// resolves its exports and keeps the text of the last load failure. The
// process-wide instance stays loaded until the process ends.
#include <stdexcept>
#include <string>

#include "dvd/TitleRecord.h"
#include "dvd/plugin/DvdPluginApi.h"

// Raised when the titles are asked for while the plug-in is not loaded.
class TDvdPluginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr const char* kDvdPluginFileName = "dvddec.so";
constexpr const char* kDvdPluginNotLoaded = "DVD plug-in library is not loaded.";

// The exports the program calls, resolved by name.
struct TDvdPluginExports {
  decltype(&::DVDInitialize) DVDInitialize = nullptr;
  decltype(&::DVDEnumTitle) DVDEnumTitle = nullptr;
  decltype(&::DVDGetTitle) DVDGetTitle = nullptr;
  decltype(&::DVDSetParam) DVDSetParam = nullptr;
  decltype(&::DVDGetLibVersion) DVDGetLibVersion = nullptr;
  decltype(&::DVDSetLogCallback) DVDSetLogCallback = nullptr;
  decltype(&::DVDReaderOpen) DVDReaderOpen = nullptr;
  decltype(&::DVDReaderRead) DVDReaderRead = nullptr;
  decltype(&::DVDReaderSeek) DVDReaderSeek = nullptr;
  decltype(&::DVDReaderClose) DVDReaderClose = nullptr;
};

class TDvdPlugin {
 public:
  TDvdPlugin() = default;
  // Releases the library of an instance that is destroyed (the process-wide
  // one never is).
  ~TDvdPlugin();
  TDvdPlugin(const TDvdPlugin&) = delete;
  TDvdPlugin& operator=(const TDvdPlugin&) = delete;

  // Loads folder + "dvddec.so" (the bare name through the system's search
  // order when the folder does not hold it) and initialises it with init.
  // True at once when already loaded.
  bool Load(const std::string& folder, const std::string& init);
  bool IsLoaded() const { return handle_ != nullptr && loaded_; }
  const std::string& LastError() const { return lastError_; }

  // Titles of a drive or DVD folder; 0 or less means none. Throws
  // TDvdPluginError when not loaded.
  int EnumTitles(const std::string& path);
  // Zero-fills the record and asks for title index (0-based) of the latest
  // EnumTitles. Throws TDvdPluginError when not loaded.
  bool GetTitle(int index, TTitleRecord& record);
  // The resolved exports. Throws TDvdPluginError when not loaded.
  const TDvdPluginExports& Exports() const;

 private:
  bool Fail(std::string error);

  void* handle_ = nullptr;
  bool loaded_ = false;
  std::string lastError_;
  TDvdPluginExports exports_;
};

// The process-wide binding.
TDvdPlugin& DvdPlugin();

bool LoadDvdPlugin(const std::string& folder, const std::string& init);
bool IsDvdPluginLoaded();
std::string DvdPluginLastError();
int EnumTitles(const std::string& path);
bool GetTitle(int index, TTitleRecord& record);

// The initialisation string this program hands to its plug-in.
constexpr const char* kDvdPluginInit = "Vantora";
