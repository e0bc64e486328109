#pragma once
// What the IFO files say about one title: its chapters, each as the cells it
// plays (angle 1 only) with their sectors and playback times.
#include <dvdread/ifo_types.h>

#include <cstdint>
#include <optional>
#include <vector>

struct TTitleCell {
  uint32_t FirstSector;  // in the title set's VOB files
  uint32_t LastSector;   // inclusive
  bool Interleaved;      // an angle cell whose sectors hold every angle
  double Seconds;
};

struct TTitleChapter {
  std::vector<TTitleCell> Cells;
  double Seconds = 0;
};

struct TTitleLayout {
  int TitleSet = 0;       // 1-based VTS number
  int SetTitle = 0;       // 1-based title number inside the VTS
  double Length = 0;      // seconds, from the program chains' playback times
  std::vector<TTitleChapter> Chapters;
  const pgc_t* FirstChain = nullptr;  // decides the title's streams
};

// Playback time of a dvd_time_t (BCD with the frame rate in the top bits).
double DvdTimeSeconds(const dvd_time_t& time);

// The title set a title of the video manager lives in, 0 when out of range.
int TitleSetOf(const ifo_handle_t& vmg, int titleIndex);

// Reads the layout of the 0-based title index; nothing when the IFO data of
// the title is inconsistent. The layout points into vts, which must outlive it.
std::optional<TTitleLayout> ReadTitleLayout(const ifo_handle_t& vmg, const ifo_handle_t& vts,
                                            int titleIndex);
