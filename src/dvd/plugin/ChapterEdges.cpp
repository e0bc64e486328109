#include "dvd/plugin/ChapterEdges.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "dvd/AudioPackFilter.h"

namespace {

constexpr int64_t kPtsPerSecond = 90000;
// How far audio may sit from its video in the multiplex; anything further
// belongs to another timeline and stops the search.
constexpr int64_t kMaxSkew = 2 * kPtsPerSecond;
// Sectors searched at either edge: several seconds at DVD rates.
constexpr int64_t kScanSectors = 1024;

// The sectors of runs in order, at most kScanSectors of them, read a chunk at
// a time (a drive is slow at single sectors); stops at the first chunk that
// cannot be read.
class TRunScanner {
 public:
  TRunScanner(dvd_file_t* vobs, const std::vector<TSectorRun>& runs) : vobs_(vobs), runs_(runs) {}

  // The next sector, or nullptr at the end of the runs or the scan.
  uint8_t* Next() {
    if (next_ == filled_ && !Fill()) return nullptr;
    ++scanned_;
    return chunk_.data() + kDvdPackSize * next_++;
  }
  // Sectors handed out so far.
  int64_t Scanned() const { return scanned_; }

 private:
  static constexpr uint32_t kChunkSectors = 32;

  bool Fill() {
    while (run_ < runs_.size() && inRun_ >= runs_[run_].Count) ++run_, inRun_ = 0;
    if (run_ >= runs_.size() || scanned_ >= kScanSectors) return false;
    const uint32_t count = std::min(kChunkSectors, runs_[run_].Count - inRun_);
    if (DVDReadBlocks(vobs_, static_cast<int>(runs_[run_].First + inRun_), count, chunk_.data()) !=
        static_cast<ssize_t>(count))
      return false;
    inRun_ += count;
    next_ = 0;
    filled_ = count;
    return true;
  }

  dvd_file_t* vobs_;
  const std::vector<TSectorRun>& runs_;
  std::size_t run_ = 0;
  uint32_t inRun_ = 0;
  int64_t scanned_ = 0;
  std::vector<uint8_t> chunk_ = std::vector<uint8_t>(kChunkSectors * kDvdPackSize);
  uint32_t next_ = 0;    // in the chunk
  uint32_t filled_ = 0;  // sectors in the chunk
};

uint32_t BigEndian32(const uint8_t* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

// The start time of the video unit a navigation pack opens (its PCI's
// vobu_s_ptm), or nothing for any other pack.
std::optional<int64_t> NavigationStart(const uint8_t* pack) {
  const bool navigation = pack[0x0E] == 0 && pack[0x0F] == 0 && pack[0x10] == 1 && pack[0x11] == 0xBB &&
                          pack[0x26] == 0 && pack[0x27] == 0 && pack[0x28] == 1 && pack[0x29] == 0xBF &&
                          pack[0x2C] == 0x00;
  if (!navigation) return std::nullopt;
  return BigEndian32(pack + 0x39);
}

// The first sector whose chosen audio starts at or after from (within the
// skew), counted in scanned sectors; nothing when none is found.
std::optional<int64_t> FirstAudioFrom(TRunScanner& scanner, int audioId, int64_t from) {
  while (uint8_t* pack = scanner.Next()) {
    std::optional<int64_t> found;
    bool unrelated = false;
    ForEachPackPacket(pack, kDvdPackSize, [&](const TPackPacket& packet) {
      if (found || unrelated || packet.AudioId != audioId) return;
      const int64_t pts = packet.Pts();
      if (pts == kNoPts) return;
      if (pts >= from) found = scanner.Scanned() - 1;
      else if (pts < from - kMaxSkew) unrelated = true;
    });
    if (unrelated) return std::nullopt;
    if (found) return found;
  }
  return std::nullopt;
}

}  // namespace

TChapterEdges FindChapterEdges(dvd_file_t* vobs, const std::vector<TSectorRun>& runs,
                               const std::vector<TSectorRun>& nextRuns, int audioId) {
  TChapterEdges edges;
  if (audioId == 0 || runs.empty()) return edges;

  TRunScanner head(vobs, runs);
  const uint8_t* first = head.Next();
  const std::optional<int64_t> start = first ? NavigationStart(first) : std::nullopt;
  if (!start) return edges;
  if (const std::optional<int64_t> audioStart = FirstAudioFrom(head, audioId, *start))
    edges.AudioStartSector = *audioStart;

  // The tail counts only when the next chapter's pictures continue the range's
  // timeline; its first navigation pack tells where they start.
  if (nextRuns.empty()) return edges;
  TRunScanner tail(vobs, nextRuns);
  const uint8_t* tailFirst = tail.Next();
  const std::optional<int64_t> end = tailFirst ? NavigationStart(tailFirst) : std::nullopt;
  if (!end) return edges;
  // Audio of another timeline (the next chapter starts afresh) ends the scan
  // without a tail.
  const std::optional<int64_t> tailEnd = FirstAudioFrom(tail, audioId, *end);
  if (!tailEnd || *tailEnd == 0) return edges;
  int64_t left = *tailEnd;
  for (const TSectorRun& run : nextRuns) {
    if (left <= 0) break;
    const uint32_t count = static_cast<uint32_t>(std::min<int64_t>(run.Count, left));
    edges.Tail.push_back({run.First, count});
    left -= count;
  }
  return edges;
}

void ApplyChapterEdges(uint8_t* packs, int64_t packCount, int64_t firstSector, const TChapterEdges& edges,
                       int64_t tailStart, int audioId) {
  for (int64_t i = 0; i < packCount; ++i) {
    const int64_t sector = firstSector + i;
    uint8_t* pack = packs + i * static_cast<int64_t>(kDvdPackSize);
    if (sector < edges.AudioStartSector) {
      ForEachPackPacket(pack, kDvdPackSize, [](const TPackPacket& packet) {
        if (packet.AudioId >= 0) packet.MakePadding();
      });
    } else if (sector >= tailStart) {
      ForEachPackPacket(pack, kDvdPackSize, [audioId](const TPackPacket& packet) {
        if (packet.AudioId != audioId) packet.MakePadding();
      });
    }
  }
}
