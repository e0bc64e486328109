#pragma once
// An opened DVD source: the libdvdread handle with its logger, and the IFO
// files read from it. Opening and IFO parsing go through one lock, because
// libdvdread sets up its input layer in process-wide state.
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>

#include <memory>
#include <mutex>
#include <string>

struct TDvdCloser {
  void operator()(dvd_reader_t* dvd) const { DVDClose(dvd); }
};
struct TIfoCloser {
  void operator()(ifo_handle_t* ifo) const { ifoClose(ifo); }
};
struct TDvdFileCloser {
  void operator()(dvd_file_t* file) const { DVDCloseFile(file); }
};

using TDvdHandle = std::unique_ptr<dvd_reader_t, TDvdCloser>;
using TIfoHandle = std::unique_ptr<ifo_handle_t, TIfoCloser>;
using TDvdFileHandle = std::unique_ptr<dvd_file_t, TDvdFileCloser>;

// Held while opening or closing libdvdread handles and reading IFO files.
std::mutex& DvdOpenLock();

// A device node, an image file or a DVD folder (with or without VIDEO_TS,
// with or without a trailing slash). Null when libdvdread cannot open it.
TDvdHandle OpenDvd(const std::string& path);

// The video manager with its title table, or null when it is unusable.
TIfoHandle OpenVideoManager(dvd_reader_t* dvd);

// One title set's IFO (its backup when the IFO is broken), or null.
TIfoHandle OpenTitleSet(dvd_reader_t* dvd, int titleSet);
