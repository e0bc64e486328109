// The title interface of the plug-in.
#include <dvdread/dvd_reader.h>

#include <cstring>
#include <mutex>

#include "dvd/plugin/DvdPluginApi.h"
#include "dvd/plugin/Export.h"
#include "dvd/plugin/TitleCatalogue.h"

namespace {

std::mutex catalogueLock;
std::vector<std::optional<TTitleRecord>> catalogue;

}  // namespace

extern "C" {

// Any initialisation string is accepted: the plug-in needs no licence key.
DVDDEC_EXPORT int32_t DVDInitialize(const char*) { return 1; }

DVDDEC_EXPORT int32_t DVDEnumTitle(const char* path) {
  std::vector<std::optional<TTitleRecord>> records = ReadTitleRecords(path ? path : "");
  std::lock_guard<std::mutex> lock(catalogueLock);
  catalogue = std::move(records);
  return static_cast<int32_t>(catalogue.size());
}

// A title whose IFO data cannot be read gives 0, so the program lists it as
// invalid; a readable title without any cell to play has IsValid 0.
DVDDEC_EXPORT int32_t DVDGetTitle(int32_t index, TTitleRecord* record) {
  std::lock_guard<std::mutex> lock(catalogueLock);
  if (!record || index < 0 || static_cast<std::size_t>(index) >= catalogue.size() || !catalogue[index])
    return 0;
  std::memcpy(record, &*catalogue[index], sizeof *record);
  return 1;
}

// No parameters are known; the result says so.
DVDDEC_EXPORT int32_t DVDSetParam(const char*, const char*) { return 0; }

DVDDEC_EXPORT int32_t DVDGetLibVersion(void) { return DVDREAD_VERSION; }

}  // extern "C"
