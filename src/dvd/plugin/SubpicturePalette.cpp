#include "dvd/plugin/SubpicturePalette.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// BT.601 studio-range Y'CbCr to R'G'B': the weights of (Y - 16), (Cr - 128)
// and (Cb - 128) for each of R, G and B.
constexpr double kToRgb[3][3] = {
    {1.164, 1.596, 0.0},
    {1.164, -0.813, -0.392},
    {1.164, 0.0, 2.017},
};

}  // namespace

uint32_t PaletteEntryRgb(uint32_t ycrcb) {
  const double y = static_cast<double>((ycrcb >> 16) & 0xFF) - 16.0;
  const double cr = static_cast<double>((ycrcb >> 8) & 0xFF) - 128.0;
  const double cb = static_cast<double>(ycrcb & 0xFF) - 128.0;
  uint32_t rgb = 0;
  for (const auto& weights : kToRgb) {
    const double value = weights[0] * y + weights[1] * cr + weights[2] * cb;
    rgb = (rgb << 8) | static_cast<uint32_t>(std::clamp<long>(std::lround(value), 0, 255));
  }
  return rgb;
}

bool ChainPaletteRgb(const pgc_t& pgc, uint32_t (&rgb)[16]) {
  // pgc_t is packed: its array cannot be referred to in place.
  uint32_t palette[16];
  std::memcpy(palette, pgc.palette, sizeof palette);
  if (std::all_of(std::begin(palette), std::end(palette), [](uint32_t entry) { return entry == 0; })) return false;
  std::transform(std::begin(palette), std::end(palette), std::begin(rgb), PaletteEntryRgb);
  return true;
}
