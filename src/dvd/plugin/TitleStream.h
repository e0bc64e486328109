#pragma once
// One "opendvd:" reader: the chosen chapters of a title as one seekable MPEG
// program stream. Each stream owns its libdvdread handle, so streams can be
// read from different threads at once.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dvd/plugin/ChapterEdges.h"
#include "dvd/plugin/DvdDisc.h"
#include "dvd/plugin/DvdPluginApi.h"
#include "dvd/plugin/ReaderAddress.h"
#include "dvd/plugin/TitleSectors.h"

class TTitleStream {
 public:
  // Null with error set when the source, the title or the choices are wrong.
  static std::unique_ptr<TTitleStream> Open(const TReaderAddress& address, TDvdReaderInfo& info,
                                            std::string& error);
  ~TTitleStream();

  // Unreadable sectors are skipped (and logged); 0 only at the end.
  int32_t Read(uint8_t* buffer, int32_t size);
  int64_t Seek(int64_t offset, int32_t whence);

 private:
  TTitleStream() = default;
  // Loads the buffer at the current position, moving the position past
  // sectors that cannot be read. False at the end of the stream.
  bool Fill();
  void NoteUnreadable(int64_t firstSector, int64_t count);
  void ReportUnreadable();

  TDvdHandle dvd_;
  TDvdFileHandle vobs_;
  int title_ = 0;
  std::vector<TSectorRun> runs_;
  std::vector<int64_t> runStarts_;  // stream sector where each run begins
  int64_t sectors_ = 0;
  TChapterEdges edges_;
  int64_t tailStart_ = 0;           // stream sector where the edges' tail begins
  int audioId_ = 0;                 // the chosen audio, as the pack parser names it
  int64_t position_ = 0;            // bytes
  std::vector<uint8_t> buffer_;
  int64_t bufferStart_ = 0;         // stream byte of buffer_[0]
  int64_t bufferBytes_ = 0;
  int64_t unreadableFirst_ = -1;    // pending skipped range, in VOB sectors
  int64_t unreadableCount_ = 0;
};
