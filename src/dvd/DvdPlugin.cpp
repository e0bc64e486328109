/*
 * Loads the DVD plug-in with dlopen and resolves DVDInitialize. It calls DVDInitialize, and only
 * then resolves the remaining exports through a table of name and setter pairs. Any failure goes
 * through Fail, which records the message, closes the library and clears every resolved pointer,
 * so no half-loaded state remains. Once loading succeeds, the log callback is hooked, and Exports
 * raises TDvdPluginError for any call made while the plug-in is not loaded. The free functions
 * forward to one process-wide instance.
 */
#include "dvd/DvdPlugin.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <type_traits>

#include "dvd/DvdLog.h"
#include "dvd/DvdText.h"

namespace {

// Pairs an export's name with a function that stores the resolved address into the matching member
// of TDvdPluginExports.
struct TExportSlot {
  const char* Name;
  void (*Assign)(TDvdPluginExports& exports, void* symbol);
};

// One instantiation per member pointer; the symbol is cast to that member's own function pointer
// type.
template <auto Member>
void AssignExport(TDvdPluginExports& exports, void* symbol) {
  using TEntry = std::remove_reference_t<decltype(exports.*Member)>;
  exports.*Member = reinterpret_cast<TEntry>(symbol);
}

constexpr TExportSlot kInitializeSlot = {"DVDInitialize", AssignExport<&TDvdPluginExports::DVDInitialize>};

// Resolved after a successful initialisation, in this order; every one is
// required. The title interface comes first, then the reader and the log hook.
constexpr TExportSlot kRequiredSlots[] = {
    {"DVDEnumTitle", AssignExport<&TDvdPluginExports::DVDEnumTitle>},
    {"DVDGetTitle", AssignExport<&TDvdPluginExports::DVDGetTitle>},
    {"DVDSetParam", AssignExport<&TDvdPluginExports::DVDSetParam>},
    {"DVDGetLibVersion", AssignExport<&TDvdPluginExports::DVDGetLibVersion>},
    {"DVDSetLogCallback", AssignExport<&TDvdPluginExports::DVDSetLogCallback>},
    {"DVDReaderOpen", AssignExport<&TDvdPluginExports::DVDReaderOpen>},
    {"DVDReaderRead", AssignExport<&TDvdPluginExports::DVDReaderRead>},
    {"DVDReaderSeek", AssignExport<&TDvdPluginExports::DVDReaderSeek>},
    {"DVDReaderClose", AssignExport<&TDvdPluginExports::DVDReaderClose>},
};

bool IsRegularFile(const std::string& path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string DlErrorText() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

// Resolves one export; on failure returns the failure's text.
bool Resolve(void* handle, const TExportSlot& slot, TDvdPluginExports& exports, std::string& error) {
  // dlerror is cleared first so that the text read after a failed dlsym belongs to this lookup.
  dlerror();
  void* symbol = dlsym(handle, slot.Name);
  if (!symbol) {
    error = DvdSprintf("Load function %s@%s error: %s", slot.Name, kDvdPluginFileName, DlErrorText().c_str());
    return false;
  }
  slot.Assign(exports, symbol);
  return true;
}

}  // namespace

TDvdPlugin::~TDvdPlugin() {
  if (handle_) dlclose(handle_);
}

// Always returns false, so each failing step can read "return Fail(...)".
bool TDvdPlugin::Fail(std::string error) {
  lastError_ = std::move(error);
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
  loaded_ = false;
  exports_ = {};
  return false;
}

bool TDvdPlugin::Load(const std::string& folder, const std::string& init) {
  // A loaded plug-in is never opened or initialised a second time; after a failure, a new call
  // starts over.
  if (IsLoaded()) return true;

  std::string prefix = folder;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  const std::string fullPath = prefix + kDvdPluginFileName;

  // The plug-in finds its own dependencies through its RUNPATH ($ORIGIN), so
  // neither the current directory nor the environment needs to change.
  const std::string target = !prefix.empty() && IsRegularFile(fullPath) ? fullPath : kDvdPluginFileName;
  // RTLD_NOW reports unresolved symbols at load time rather than at first call, and RTLD_LOCAL
  // keeps the plug-in's symbols out of the global namespace. The message names fullPath even when
  // the bare name was tried.
  handle_ = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) return Fail(DvdSprintf("Load library %s error: %s", fullPath.c_str(), DlErrorText().c_str()));

  std::string error;
  if (!Resolve(handle_, kInitializeSlot, exports_, error)) return Fail(error);
  // A zero return counts as refusal, and the other exports are then not looked up.
  if (exports_.DVDInitialize(init.c_str()) == 0)
    return Fail(DvdSprintf("Initialize library %s error: DVDInitialize refused to start", fullPath.c_str()));
  for (const TExportSlot& slot : kRequiredSlots)
    if (!Resolve(handle_, slot, exports_, error)) return Fail(error);

  // The callback is hooked before loaded_ is set, so plug-in messages from here on go to the
  // program's log.
  exports_.DVDSetLogCallback(&ForwardDvdLog);
  loaded_ = true;
  return true;
}

const TDvdPluginExports& TDvdPlugin::Exports() const {
  if (!IsLoaded()) throw TDvdPluginError(kDvdPluginNotLoaded);
  return exports_;
}

int TDvdPlugin::EnumTitles(const std::string& path) { return Exports().DVDEnumTitle(path.c_str()); }

bool TDvdPlugin::GetTitle(int index, TTitleRecord& record) {
  const TDvdPluginExports& exports = Exports();
  // The record is cleared before the call, so fields the plug-in leaves unset read as zero.
  std::memset(&record, 0, sizeof(record));
  return exports.DVDGetTitle(index, &record) != 0;
}

TDvdPlugin& DvdPlugin() {
  // Never destroyed: the plug-in stays loaded until the process ends.
  static TDvdPlugin* const plugin = new TDvdPlugin;
  return *plugin;
}

// Each wrapper reaches the same instance; EnumTitles and GetTitle throw TDvdPluginError when it is
// not loaded.
bool LoadDvdPlugin(const std::string& folder, const std::string& init) { return DvdPlugin().Load(folder, init); }
bool IsDvdPluginLoaded() { return DvdPlugin().IsLoaded(); }
std::string DvdPluginLastError() { return DvdPlugin().LastError(); }
int EnumTitles(const std::string& path) { return DvdPlugin().EnumTitles(path); }
bool GetTitle(int index, TTitleRecord& record) { return DvdPlugin().GetTitle(index, record); }
