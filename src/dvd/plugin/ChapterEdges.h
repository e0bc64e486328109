#pragma once
// A chapter range cut out of a title at its cells' sectors does not start
// and end with the sound of its pictures: a multiplexer stores audio a few
// tenths of a second away from the video of the same time, so the first cells
// still hold the end of the previous chapter's audio, and the last moments of
// the range's own audio lie in the next chapter's cells. The edges mend both:
// audio before the range's first picture is dropped, and a short tail of the
// next chapter is read for the chosen audio stream alone.
#include <dvdread/dvd_reader.h>

#include <cstdint>
#include <vector>

#include "dvd/plugin/TitleSectors.h"

struct TChapterEdges {
  int64_t AudioStartSector = 0;  // range sectors before it carry no audio
  std::vector<TSectorRun> Tail;  // read after the range, for its audio only
};

// runs: the range's sectors; nextRuns: those of the chapter that follows it
// (empty for a range that ends the title). audioId as AudioStreamIdOf gives
// it; 0 (no audio) finds no edges. Nothing is trimmed or added where the
// navigation packs or the timestamps do not show one continuous timeline.
TChapterEdges FindChapterEdges(dvd_file_t* vobs, const std::vector<TSectorRun>& runs,
                               const std::vector<TSectorRun>& nextRuns, int audioId);

// Applies the edges to whole packs read from the stream; firstSector is the
// stream sector of pack 0, tailStart the stream sector where the tail begins.
void ApplyChapterEdges(uint8_t* packs, int64_t packCount, int64_t firstSector, const TChapterEdges& edges,
                       int64_t tailStart, int audioId);
