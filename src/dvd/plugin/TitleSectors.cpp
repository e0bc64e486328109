/*
 * Turns title cells into runs of VOB sectors in play order. Plain cells become one run each.
 * Interleaved cells are walked through the navigation pack at the start of each unit, reading DSI
 * fields at offsets taken from libdvdread's structures, so that only angle 1's units are kept.
 * Append joins each new run to the previous one when they touch.
 */
#include "dvd/plugin/TitleSectors.h"

#include <dvdread/nav_types.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "dvd/plugin/DvdLog.h"

namespace {

// The DSI offsets below are computed with offsetof on dsi_t, which matches the packet only while
// the struct has the packet's byte layout.
static_assert(sizeof(dsi_t) == DSI_BYTES - 1, "dsi_t mirrors the packet bytes");

// Where a navigation pack keeps its DSI packet: the packet start code, the
// substream byte, then the DSI data.
constexpr std::size_t kDsiPacket = 1024;
// The substream id byte sits just before the DSI data.
constexpr std::size_t kDsiSubstream = DSI_START_BYTE - 1;

// Values found in the DSI angle and VOBU search fields: the first marks that there is no next
// unit, the second keeps the 30-bit sector distance, and the third flags a backward distance.
constexpr uint32_t kNoNextUnit = 0x7FFFFFFF;
constexpr uint32_t kAddressMask = 0x3FFFFFFF;
constexpr uint32_t kBackwards = 0x80000000;

uint32_t Big32(const unsigned char* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// Reads a big-endian 32-bit DSI field, with offset counted from the start of the DSI data.
uint32_t DsiField(const unsigned char* sector, std::size_t offset) {
  return Big32(sector + DSI_START_BYTE + offset);
}

// A sector counts as a navigation pack only when it has a pack header at 0, a private stream 2
// header at kDsiPacket, and the DSI substream id.
bool IsNavigationPack(const unsigned char* sector) {
  static constexpr unsigned char kPack[] = {0, 0, 1, 0xBA};
  static constexpr unsigned char kPrivate2[] = {0, 0, 1, 0xBF};
  return std::equal(std::begin(kPack), std::end(kPack), sector) &&
         std::equal(std::begin(kPrivate2), std::end(kPrivate2), sector + kDsiPacket) &&
         sector[kDsiSubstream] == PS2_DSI_SUBSTREAM_ID;
}

void Append(std::vector<TSectorRun>& runs, uint32_t first, uint32_t last) {
  // Runs include last: first 100 and last 109 give 10 sectors, which extend a previous run of 90
  // sectors starting at 10.
  const uint32_t count = last - first + 1;
  if (!runs.empty() && runs.back().First + runs.back().Count == first)
    runs.back().Count += count;
  else
    runs.push_back({first, count});
}

// Angle 1's units of an interleaved cell. Each unit's navigation pack gives
// the unit's end and the distance to angle 1's next unit.
void AppendAngleOne(std::vector<TSectorRun>& runs, dvd_file_t* vobs, const TTitleCell& cell) {
  uint32_t sector = cell.FirstSector;
  unsigned char nav[DVD_VIDEO_LB_LEN];
  while (sector <= cell.LastSector) {
    // A failed read, a missing pack, or a pack whose own address differs from sector means the
    // unit chain cannot be followed, so the rest of the cell is taken whole.
    if (DVDReadBlocks(vobs, static_cast<int>(sector), 1, nav) != 1 || !IsNavigationPack(nav) ||
        DsiField(nav, offsetof(dsi_gi_t, nv_pck_lbn)) != sector) {
      DvdLog(dlWarning, "No navigation pack at sector " + std::to_string(sector) +
                            " of an angle block; reading the rest of the cell as it stands");
      Append(runs, sector, cell.LastSector);
      return;
    }
    const std::size_t angles = offsetof(dsi_t, sml_agli) + offsetof(sml_agli_t, data);
    const uint32_t toNextUnit = DsiField(nav, angles + offsetof(sml_agl_data_t, address));
    uint32_t end = 0;
    uint64_t next = 0;
    // A nonzero angle-1 address means the pack starts an interleaved unit, which ends at ilvu_ea
    // with the next unit the given distance ahead. Zero means an ordinary VOBU, followed through
    // vobu_ea and next_vobu.
    if (toNextUnit != 0) {
      end = DsiField(nav, offsetof(dsi_t, sml_pbi) + offsetof(sml_pbi_t, ilvu_ea));
      const bool forward = toNextUnit != kNoNextUnit && !(toNextUnit & kBackwards);
      next = forward ? uint64_t(sector) + (toNextUnit & kAddressMask) : 0;
    } else {
      end = DsiField(nav, offsetof(dsi_t, dsi_gi) + offsetof(dsi_gi_t, vobu_ea));
      const uint32_t toNext =
          DsiField(nav, offsetof(dsi_t, vobu_sri) + offsetof(vobu_sri_t, next_vobu)) & kAddressMask;
      next = toNext != SRI_END_OF_CELL && toNext != 0 ? uint64_t(sector) + toNext : 0;
    }
    // end is relative to sector and is clamped to the cell's last sector.
    const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(sector) + end, cell.LastSector));
    Append(runs, sector, last);
    // The walk stops when the next unit would not move forward or would leave the cell, so the
    // loop always ends.
    if (next <= last || next > cell.LastSector) return;
    sector = static_cast<uint32_t>(next);
  }
}

}  // namespace

// Cells are handled in the given order; vobs is read only for interleaved cells.
std::vector<TSectorRun> CellRuns(dvd_file_t* vobs, const std::vector<TTitleCell>& cells) {
  std::vector<TSectorRun> runs;
  for (const TTitleCell& cell : cells) {
    if (cell.Interleaved)
      AppendAngleOne(runs, vobs, cell);
    else
      Append(runs, cell.FirstSector, cell.LastSector);
  }
  return runs;
}
