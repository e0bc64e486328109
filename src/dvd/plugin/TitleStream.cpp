/*
 * Opens a title's chosen chapters and serves them as one byte stream. Open checks the address
 * against the disc and builds a TTitleRecord to validate the stream choices. It then converts the
 * chapters' cells to sector runs, trims runs past the end of the VOB files and appends the
 * chapter-edge tail, with runStarts_ mapping each run to its first stream sector. Read copies from
 * a chunk buffer that Fill loads from the run under position_. Fill skips sectors that do not read
 * and gathers them into one pending range, which ReportUnreadable logs.
 */
#include "dvd/plugin/TitleStream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dvd/AudioPackFilter.h"
#include "dvd/TitleRecord.h"
#include "dvd/plugin/DvdLog.h"
#include "dvd/plugin/SubpicturePalette.h"
#include "dvd/plugin/TitleLayout.h"
#include "dvd/plugin/TitleRecordBuilder.h"

namespace {

constexpr int64_t kSectorBytes = DVD_VIDEO_LB_LEN;
// Large runs keep the drive streaming; a failed run is retried in small
// units so that little readable data is lost around a bad spot.
constexpr uint32_t kChunkSectors = 512;
// When a whole chunk fails, it is probed in units of this many sectors to find where readable data
// resumes.
constexpr uint32_t kProbeSectors = 16;

// Extra whence values: kSeekSize asks for the stream size, and kSeekForce is a flag bit that Seek
// strips.
constexpr int64_t kSeekSize = 0x10000;   // report the size, do not move
constexpr int32_t kSeekForce = 0x20000;  // a hint, ignored
constexpr int32_t kMaxAudioChannels = 8;

std::string Text(int64_t value) { return std::to_string(value); }

template <typename TEntry, std::size_t N>
bool HasStream(const TEntry (&entries)[N], int32_t count, int32_t id) {
  // count is clamped to the array size, so an out-of-range count never reads past the array.
  const int32_t valid = std::clamp<int32_t>(count, 0, static_cast<int32_t>(N));
  return std::any_of(entries, entries + valid, [id](const TEntry& entry) { return entry.ID == id; });
}

// The address's stream choices must name streams of the title.
bool CheckStreams(const TReaderAddress& address, const TTitleRecord& record, std::string& error) {
  // An id of 0 means no choice and always passes.
  if (address.AudioID != 0 && !HasStream(record.Audio, record.AudioCount, address.AudioID)) {
    error = "AudioID " + Text(address.AudioID) + " is not an audio stream of title " + Text(address.Title);
    return false;
  }
  if (address.SubtitleID != 0 && !HasStream(record.Subtitle, record.SubtitleCount, address.SubtitleID)) {
    error = "SubtitleID " + Text(address.SubtitleID) + " is not a subtitle stream of title " +
            Text(address.Title);
    return false;
  }
  // AudioChannels is only range-checked here; 0 is accepted.
  if (address.AudioChannels < 0 || address.AudioChannels > kMaxAudioChannels) {
    error = "AudioChannels " + Text(address.AudioChannels) + " is out of range 0 to " + Text(kMaxAudioChannels);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<TTitleStream> TTitleStream::Open(const TReaderAddress& address, TDvdReaderInfo& info,
                                                 std::string& error) {
  // stream is declared before the lock, so on any failure it is destroyed after the lock is
  // released; its destructor takes the same lock.
  std::unique_ptr<TTitleStream> stream(new TTitleStream);
  // Opening the disc, its IFO files and the VOB files all happens under the process-wide DVD open
  // lock.
  std::lock_guard<std::mutex> lock(DvdOpenLock());
  const std::string title = "title " + Text(address.Title);

  stream->dvd_ = OpenDvd(address.Path);
  if (!stream->dvd_) {
    error = "Cannot open the DVD source \"" + address.Path + "\"";
    return nullptr;
  }
  const TIfoHandle vmg = OpenVideoManager(stream->dvd_.get());
  if (!vmg) {
    error = "\"" + address.Path + "\" has no readable video manager (VIDEO_TS.IFO)";
    return nullptr;
  }
  const int titleCount = vmg->tt_srpt->nr_of_srpts;
  if (address.Title < 1 || address.Title > titleCount) {
    error = "Title " + Text(address.Title) + " does not exist: the source has " + Text(titleCount) +
            " title(s)";
    return nullptr;
  }
  // Title numbers in the address count from 1; the tables count from 0.
  const int titleSet = TitleSetOf(*vmg, address.Title - 1);
  const TIfoHandle vts = titleSet >= 1 && titleSet <= vmg->vmgi_mat->vmg_nr_of_title_sets
                             ? OpenTitleSet(stream->dvd_.get(), titleSet)
                             : nullptr;
  if (!vts) {
    error = "Cannot read " + title + ": its title set (" + Text(titleSet) + ") is unreadable";
    return nullptr;
  }
  const std::optional<TTitleLayout> layout = ReadTitleLayout(*vmg, *vts, address.Title - 1);
  if (!layout) {
    error = "Cannot read " + title + ": its IFO data is inconsistent";
    return nullptr;
  }

  const int chapters = static_cast<int>(layout->Chapters.size());
  if (address.FromChapter < 1 || address.FromChapter > chapters) {
    error = "FromChapter " + Text(address.FromChapter) + " is out of range: " + title + " has chapters 1 to " +
            Text(chapters);
    return nullptr;
  }
  // One past the last chapter stands for "through the last chapter".
  const int toChapter = address.ToChapter == chapters + 1 ? chapters : address.ToChapter;
  // With 12 chapters, ToChapter 13 becomes 12, while ToChapter 14 or a value below FromChapter is
  // refused.
  if (toChapter < address.FromChapter || toChapter > chapters) {
    error = "ToChapter " + Text(address.ToChapter) + " is out of range: expected " +
            Text(address.FromChapter) + " to " + Text(chapters + 1) + " for " + title;
    return nullptr;
  }
  TTitleRecord record;
  // The record is built only to check the stream choices and is not kept.
  BuildTitleRecord(*vts, *layout, record);
  if (!CheckStreams(address, record, error)) return nullptr;

  stream->vobs_.reset(DVDOpenFile(stream->dvd_.get(), titleSet, DVD_READ_TITLE_VOBS));
  if (!stream->vobs_) {
    error = "Cannot open the VOB files of title set " + Text(titleSet);
    return nullptr;
  }

  std::vector<TTitleCell> cells;
  double seconds = 0;
  for (int c = address.FromChapter; c <= toChapter; ++c) {
    const TTitleChapter& chapter = layout->Chapters[c - 1];
    cells.insert(cells.end(), chapter.Cells.begin(), chapter.Cells.end());
    seconds += chapter.Seconds;
  }
  std::vector<TSectorRun> runs = CellRuns(stream->vobs_.get(), cells);

  // Sectors past the end of the VOB files (a truncated copy) cannot be read.
  const int64_t fileSectors = std::max<int64_t>(DVDFileSize(stream->vobs_.get()), 0);
  // A run that crosses the file end keeps its first part. With 1000 file sectors, a run of 20
  // starting at 990 keeps 10 and logs 1000 to 1009. A run lying wholly beyond keeps 0 and is
  // removed next.
  for (TSectorRun& run : runs) {
    const int64_t end = int64_t(run.First) + run.Count;
    if (end <= fileSectors) continue;
    const int64_t kept = std::max<int64_t>(fileSectors - run.First, 0);
    DvdLog(dlError, "Title " + Text(address.Title) + ": sectors " + Text(run.First + kept) + " to " +
                        Text(end - 1) + " lie beyond the end of the VOB files (" + Text(fileSectors) +
                        " sectors) and are skipped");
    run.Count = static_cast<uint32_t>(kept);
  }
  std::erase_if(runs, [](const TSectorRun& run) { return run.Count == 0; });
  if (runs.empty()) {
    error = "Chapters " + Text(address.FromChapter) + " to " + Text(toChapter) + " of " + title +
            " hold no readable sectors";
    return nullptr;
  }
  std::vector<TSectorRun> nextRuns;
  // The cells of the chapter after the range, when there is one, go to FindChapterEdges. Their
  // runs are dropped whole, not trimmed, when they reach past the file end.
  if (toChapter < chapters) {
    nextRuns = CellRuns(stream->vobs_.get(), layout->Chapters[toChapter].Cells);
    std::erase_if(nextRuns, [&](const TSectorRun& run) { return int64_t(run.First) + run.Count > fileSectors; });
  }
  stream->audioId_ = AudioStreamIdOf(address.AudioID);
  // The edges are found before runStarts_ is built because their Tail runs are appended after the
  // chapters' runs. tailStart_ records where those runs begin and is passed to ApplyChapterEdges.
  stream->edges_ = FindChapterEdges(stream->vobs_.get(), runs, nextRuns, stream->audioId_);
  for (const TSectorRun& run : runs) {
    stream->runStarts_.push_back(stream->sectors_);
    stream->sectors_ += run.Count;
  }
  stream->tailStart_ = stream->sectors_;
  for (const TSectorRun& run : stream->edges_.Tail) {
    stream->runStarts_.push_back(stream->sectors_);
    stream->sectors_ += run.Count;
    runs.push_back(run);
  }
  stream->runs_ = std::move(runs);
  stream->title_ = address.Title;
  // buffer_ holds one chunk of kChunkSectors sectors.
  stream->buffer_.resize(kChunkSectors * kSectorBytes);

  info = {};
  info.Title = address.Title;
  info.FromChapter = address.FromChapter;
  info.ToChapter = toChapter;
  info.AudioID = address.AudioID;
  info.SubtitleID = address.SubtitleID;
  info.AudioChannels = address.AudioChannels;
  info.Deinterlace = address.Deinterlace;
  // DurationUs sums the chosen chapters' seconds; the tail's sectors add to Size but not to the
  // duration.
  info.DurationUs = std::llround(seconds * 1e6);
  info.Size = stream->sectors_ * kSectorBytes;
  info.HasPalette = layout->FirstChain && ChainPaletteRgb(*layout->FirstChain, info.Palette) ? 1 : 0;
  return stream;
}

// Any pending unreadable range is logged first, then the VOB file is closed before the disc, under
// the open lock.
TTitleStream::~TTitleStream() {
  ReportUnreadable();
  std::lock_guard<std::mutex> lock(DvdOpenLock());
  vobs_.reset();
  dvd_.reset();
}

// Returns the bytes copied, which falls short of size only when Fill has no more data. Returns -1
// for a null buffer or a negative size. A position at or past the end gives 0.
int32_t TTitleStream::Read(uint8_t* buffer, int32_t size) {
  if (!buffer || size < 0) return -1;
  int32_t done = 0;
  while (done < size) {
    // Refills only when position_ lies outside the loaded chunk, so sequential reads within a
    // chunk copy from memory.
    if (position_ < bufferStart_ || position_ >= bufferStart_ + bufferBytes_) {
      if (!Fill()) break;
    }
    const int64_t offset = position_ - bufferStart_;
    const int64_t count = std::min<int64_t>(size - done, bufferBytes_ - offset);
    std::memcpy(buffer + done, buffer_.data() + offset, static_cast<std::size_t>(count));
    done += static_cast<int32_t>(count);
    position_ += count;
  }
  return done;
}

bool TTitleStream::Fill() {
  // position_ may lie past the current chunk or anywhere after a Seek; each pass loads from the
  // run that holds it.
  while (position_ < sectors_ * kSectorBytes) {
    const int64_t streamSector = position_ / kSectorBytes;
    // upper_bound minus one finds the last run starting at or before the sector. runStarts_ is
    // sorted and starts at 0, and Open leaves at least one run, so the index is valid for any
    // sector below sectors_.
    const std::size_t run =
        std::upper_bound(runStarts_.begin(), runStarts_.end(), streamSector) - runStarts_.begin() - 1;
    const int64_t inRun = streamSector - runStarts_[run];
    // A chunk never crosses a run boundary, since the next run may lie elsewhere in the VOB files.
    // The read starts at the position's sector, for example in the middle of a run after a seek.
    const uint32_t count = static_cast<uint32_t>(std::min<int64_t>(kChunkSectors, runs_[run].Count - inRun));
    const int64_t vobSector = runs_[run].First + inRun;

    ssize_t got = DVDReadBlocks(vobs_.get(), static_cast<int>(vobSector), count, buffer_.data());
    uint32_t readableFrom = 0;
    // The run fails right at its start: find the first small unit that reads.
    while (got <= 0 && readableFrom < count) {
      const uint32_t unit = std::min(kProbeSectors, count - readableFrom);
      got = DVDReadBlocks(vobs_.get(), static_cast<int>(vobSector + readableFrom), unit, buffer_.data());
      if (got <= 0) readableFrom += unit;
    }
    if (readableFrom > 0) NoteUnreadable(vobSector, readableFrom);
    // When nothing in the chunk read, its sectors are already noted and the position jumps to the
    // chunk's end to try the next chunk.
    if (got <= 0) {
      position_ = (streamSector + count) * kSectorBytes;
      continue;
    }
    // A successful read closes the pending unreadable range, so that range is logged before this
    // chunk is served.
    ReportUnreadable();
    bufferStart_ = (streamSector + readableFrom) * kSectorBytes;
    bufferBytes_ = std::min<int64_t>(got, count - readableFrom) * kSectorBytes;
    ApplyChapterEdges(buffer_.data(), bufferBytes_ / kSectorBytes, bufferStart_ / kSectorBytes, edges_, tailStart_,
                      audioId_);
    // If leading sectors were skipped, the position moves up to the first readable byte; otherwise
    // it keeps its offset inside the chunk.
    position_ = std::max(position_, bufferStart_);
    return true;
  }
  // At the end of the stream, the last pending range is logged.
  ReportUnreadable();
  return false;
}

void TTitleStream::NoteUnreadable(int64_t firstSector, int64_t count) {
  // A range that continues the pending one extends it; any other range is started after the
  // pending one is logged. For example, pending 100 of 16 sectors followed by 116 of 16 becomes
  // 100 of 32.
  if (unreadableCount_ > 0 && unreadableFirst_ + unreadableCount_ == firstSector) {
    unreadableCount_ += count;
    return;
  }
  ReportUnreadable();
  unreadableFirst_ = firstSector;
  unreadableCount_ = count;
}

void TTitleStream::ReportUnreadable() {
  if (unreadableCount_ <= 0) return;
  DvdLog(dlError, "Title " + Text(title_) + ": sectors " + Text(unreadableFirst_) + " to " +
                      Text(unreadableFirst_ + unreadableCount_ - 1) + " cannot be read and are skipped");
  unreadableCount_ = 0;
}

int64_t TTitleStream::Seek(int64_t offset, int32_t whence) {
  // Targets past the end are accepted, and Read then returns 0; only negative targets and unknown
  // whence values give -1.
  whence &= ~kSeekForce;
  const int64_t size = sectors_ * kSectorBytes;
  if (whence == kSeekSize) return size;
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = position_; break;
    case SEEK_END: base = size; break;
    default: return -1;
  }
  const int64_t target = base + offset;
  if (target < 0) return -1;
  position_ = target;
  return position_;
}
