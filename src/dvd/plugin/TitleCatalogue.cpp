/*
 * Opens the source under the libdvdread lock, reads its video manager and walks the title table,
 * giving one slot per title in disc order. Each title set's IFO is opened at most once and kept in
 * a map; a failed open is stored as null too, so a broken set is tried only once. A title that
 * fails any check keeps an empty slot and gets a logged warning. Otherwise its layout is built
 * into a record.
 */
#include "dvd/plugin/TitleCatalogue.h"

#include <map>

#include "dvd/plugin/DvdDisc.h"
#include "dvd/plugin/DvdLog.h"
#include "dvd/plugin/TitleLayout.h"
#include "dvd/plugin/TitleRecordBuilder.h"

std::vector<std::optional<TTitleRecord>> ReadTitleRecords(const std::string& path) {
  std::vector<std::optional<TTitleRecord>> records;
  std::lock_guard<std::mutex> lock(DvdOpenLock());
  TDvdHandle dvd = OpenDvd(path);
  if (!dvd) return records;  // the cause is already logged
  TIfoHandle vmg = OpenVideoManager(dvd.get());
  if (!vmg) {
    DvdLog(dlError, "No usable video manager (VIDEO_TS.IFO) in " + path);
    return records;
  }

  // Each title set is read once, whatever the number of its titles.
  std::map<int, TIfoHandle> titleSets;
  const int titleCount = vmg->tt_srpt->nr_of_srpts;
  const int setCount = vmg->vmgi_mat->vmg_nr_of_title_sets;
  for (int index = 0; index < titleCount; ++index) {
    // The slot is added before any check, so the index of each slot stays that of its title even
    // when titles are skipped.
    std::optional<TTitleRecord>& record = records.emplace_back();
    const int set = TitleSetOf(*vmg, index);
    if (set < 1 || set > setCount) {
      DvdLog(dlWarning, "Title " + std::to_string(index + 1) + " names a missing title set");
      continue;
    }
    auto found = titleSets.find(set);
    if (found == titleSets.end()) found = titleSets.emplace(set, OpenTitleSet(dvd.get(), set)).first;
    const ifo_handle_t* vts = found->second.get();
    if (!vts) {
      DvdLog(dlWarning, "Title " + std::to_string(index + 1) + ": title set " + std::to_string(set) +
                            " cannot be read");
      continue;
    }
    const std::optional<TTitleLayout> layout = ReadTitleLayout(*vmg, *vts, index);
    if (!layout) {
      DvdLog(dlWarning, "Title " + std::to_string(index + 1) + ": inconsistent IFO data");
      continue;
    }
    BuildTitleRecord(*vts, *layout, record.emplace());
  }
  return records;
}
