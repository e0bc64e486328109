#include "dvd/plugin/DvdDisc.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "dvd/plugin/DvdLog.h"

namespace {

// libdvdread looks for VIDEO_TS below the folder it is given; a path naming
// the VIDEO_TS folder itself is turned into its parent.
std::string DiscRoot(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  constexpr std::string_view kVideoTs = "VIDEO_TS";
  if (path.size() >= kVideoTs.size() + 1) {
    const std::size_t tail = path.size() - kVideoTs.size();
    if (path[tail - 1] == '/' && strcasecmp(path.c_str() + tail, kVideoTs.data()) == 0) {
      path.resize(tail > 1 ? tail - 1 : 1);
    }
  }
  return path;
}

}  // namespace

std::mutex& DvdOpenLock() {
  static std::mutex lock;
  return lock;
}

TDvdHandle OpenDvd(const std::string& path) {
  if (path.empty()) return nullptr;
  const std::string root = DiscRoot(path);
  // libdvdread reports a missing path with perror, straight to stderr; a
  // missing path is told through the log instead and never reaches it.
  struct stat info;
  if (stat(root.c_str(), &info) != 0) {
    DvdLog(dlError, "Cannot open \"" + path + "\": " + std::generic_category().message(errno));
    return nullptr;
  }
  return TDvdHandle(DVDOpen2(nullptr, DvdLibraryLogger(), root.c_str()));
}

TIfoHandle OpenVideoManager(dvd_reader_t* dvd) {
  TIfoHandle vmg(ifoOpen(dvd, 0));
  if (!vmg || !vmg->vmgi_mat || !vmg->tt_srpt || !vmg->tt_srpt->title) return nullptr;
  return vmg;
}

TIfoHandle OpenTitleSet(dvd_reader_t* dvd, int titleSet) {
  TIfoHandle vts(ifoOpen(dvd, titleSet));
  if (!vts || !vts->vtsi_mat || !vts->vts_ptt_srpt || !vts->vts_pgcit) return nullptr;
  return vts;
}
