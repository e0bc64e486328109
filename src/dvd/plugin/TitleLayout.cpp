/*
 * Turns one title's part-of-title table into chapters made of cells with sectors and playback
 * times. For each chapter, the program chain and its first cell are looked up with range and null
 * checks. The chapter ends just before the next chapter's program when that chapter continues in
 * the same chain, and at the chain's last cell otherwise. Any inconsistency makes the whole layout
 * nothing rather than a partial one. The title length adds each distinct chain's playback time
 * once, and chapters beyond kMaxChapters are folded into the last.
 */
#include "dvd/plugin/TitleLayout.h"

#include <algorithm>

#include "dvd/TitleRecord.h"

namespace {

// Each nibble is one decimal digit: 0x59 gives 5 * 10 + 9 = 59.
int FromBcd(uint8_t value) { return (value >> 4) * 10 + (value & 0x0F); }

// Frame rates by the two top bits of the frame byte; 0 and 2 are not used.
constexpr double kFrameRates[] = {0.0, 25.0, 0.0, 30000.0 / 1001.0};

// Inside an angle block, cells marked in-block or last are the later angles. Skipping them keeps
// only the block's first cell, which is one angle.
bool IsLaterAngle(const cell_playback_t& cell) {
  return cell.block_type == BLOCK_TYPE_ANGLE_BLOCK &&
         (cell.block_mode == BLOCK_MODE_IN_BLOCK || cell.block_mode == BLOCK_MODE_LAST_CELL);
}

const pgc_t* ChainOf(const ifo_handle_t& vts, int pgcn) {
  const pgcit_t* table = vts.vts_pgcit;
  if (!table->pgci_srp || pgcn < 1 || pgcn > table->nr_of_pgci_srp) return nullptr;
  const pgc_t* pgc = table->pgci_srp[pgcn - 1].pgc;
  if (!pgc) return nullptr;
  if (pgc->nr_of_cells > 0 && !pgc->cell_playback) return nullptr;
  if (pgc->nr_of_programs > 0 && !pgc->program_map) return nullptr;
  return pgc;
}

// 1-based first cell of a program, 0 when the program map does not hold it.
int FirstCellOf(const pgc_t& pgc, int pgn) {
  if (pgn < 1 || pgn > pgc.nr_of_programs) return 0;
  const int cell = pgc.program_map[pgn - 1];
  return cell >= 1 && cell <= pgc.nr_of_cells ? cell : 0;
}

}  // namespace

double DvdTimeSeconds(const dvd_time_t& time) {
  // The top two bits pick the rate and the low six hold BCD frames. For example, frame_u 0xD2
  // gives index 3 (29.97 fps) and frames 0x12 = 12, so about 0.40 s. An unused rate adds no frame
  // part.
  const double rate = kFrameRates[time.frame_u >> 6];
  const double frames = rate > 0 ? FromBcd(time.frame_u & 0x3F) / rate : 0.0;
  return FromBcd(time.hour) * 3600.0 + FromBcd(time.minute) * 60.0 + FromBcd(time.second) + frames;
}

int TitleSetOf(const ifo_handle_t& vmg, int titleIndex) {
  if (titleIndex < 0 || titleIndex >= vmg.tt_srpt->nr_of_srpts) return 0;
  return vmg.tt_srpt->title[titleIndex].title_set_nr;
}

std::optional<TTitleLayout> ReadTitleLayout(const ifo_handle_t& vmg, const ifo_handle_t& vts,
                                            int titleIndex) {
  if (titleIndex < 0 || titleIndex >= vmg.tt_srpt->nr_of_srpts) return std::nullopt;
  const title_info_t& info = vmg.tt_srpt->title[titleIndex];
  const vts_ptt_srpt_t* parts = vts.vts_ptt_srpt;
  if (!parts->title || info.vts_ttn < 1 || info.vts_ttn > parts->nr_of_srpts) return std::nullopt;
  const ttu_t& unit = parts->title[info.vts_ttn - 1];
  if (unit.nr_of_ptts > 0 && !unit.ptt) return std::nullopt;

  TTitleLayout layout;
  layout.TitleSet = info.title_set_nr;
  layout.SetTitle = info.vts_ttn;
  std::vector<const pgc_t*> chainsSeen;

  for (int part = 0; part < unit.nr_of_ptts; ++part) {
    const ptt_info_t& entry = unit.ptt[part];
    const pgc_t* pgc = ChainOf(vts, entry.pgcn);
    if (!pgc) return std::nullopt;
    const int firstCell = FirstCellOf(*pgc, entry.pgn);
    if (!firstCell) return std::nullopt;

    // A chapter runs up to the next chapter's program in the same chain, or
    // to the end of its chain.
    int lastCell = pgc->nr_of_cells;
    if (part + 1 < unit.nr_of_ptts) {
      const ptt_info_t& next = unit.ptt[part + 1];
      // When the next chapter is in another chain, or points at an earlier program, this chapter
      // keeps running to its chain's end.
      if (next.pgcn == entry.pgcn && next.pgn > entry.pgn) {
        const int nextCell = FirstCellOf(*pgc, next.pgn);
        if (!nextCell) return std::nullopt;
        lastCell = nextCell - 1;
      }
    }
    if (lastCell < firstCell) return std::nullopt;

    TTitleChapter chapter;
    for (int c = firstCell; c <= lastCell; ++c) {
      const cell_playback_t& cell = pgc->cell_playback[c - 1];
      if (IsLaterAngle(cell)) continue;
      if (cell.last_sector < cell.first_sector) return std::nullopt;
      const bool angle = cell.block_type == BLOCK_TYPE_ANGLE_BLOCK;
      const double seconds = DvdTimeSeconds(cell.playback_time);
      chapter.Cells.push_back({cell.first_sector, cell.last_sector, angle && cell.interleaved, seconds});
      chapter.Seconds += seconds;
    }
    layout.Chapters.push_back(std::move(chapter));

    // A chain shared by several chapters adds its time only once. Three chapters in one chain add
    // that chain's playback time once.
    if (std::find(chainsSeen.begin(), chainsSeen.end(), pgc) == chainsSeen.end()) {
      chainsSeen.push_back(pgc);
      layout.Length += DvdTimeSeconds(pgc->playback_time);
    }
    if (!layout.FirstChain) layout.FirstChain = pgc;
  }

  // The record holds at most kMaxChapters chapters; the surplus joins the last
  // one, so that "through the last chapter" still means the whole title.
  while (layout.Chapters.size() > static_cast<std::size_t>(kMaxChapters)) {
    // Folding from the back keeps the cell order: each surplus chapter's cells go after the cells
    // of the chapter before it.
    TTitleChapter surplus = std::move(layout.Chapters.back());
    layout.Chapters.pop_back();
    TTitleChapter& last = layout.Chapters.back();
    last.Cells.insert(last.Cells.end(), surplus.Cells.begin(), surplus.Cells.end());
    last.Seconds += surplus.Seconds;
  }
  return layout;
}
