#pragma once
// The sectors a chapter range plays, as runs in the title set's VOB files.
#include <dvdread/dvd_reader.h>

#include <cstdint>
#include <vector>

#include "dvd/plugin/TitleLayout.h"

struct TSectorRun {
  uint32_t First;
  uint32_t Count;
};

// Runs of the cells in play order, adjacent runs joined. An interleaved angle
// cell holds the units of every angle; it is narrowed to angle 1's units by
// following its navigation packs (the whole cell when they cannot be read).
std::vector<TSectorRun> CellRuns(dvd_file_t* vobs, const std::vector<TTitleCell>& cells);
