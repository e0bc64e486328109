/*
 * Maps record codes to words through fixed tables indexed by code. Any code outside a table's
 * range yields "Unknown", and so does codec code 0.
 */
#include "dvd/CodeNames.h"

#include <iterator>

namespace {

constexpr const char* kUnknown = "Unknown";

// Index = code.
constexpr const char* kCodecNames[] = {kUnknown, "MPEG-1", "MPEG-2", "MPA", "AC3", "DTS", "LPCM", "SUB"};
constexpr const char* kNormNames[] = {"PAL", "NTSC"};
constexpr const char* kAspectNames[] = {"TV(4:3)", "HDTV(16:9)"};

template <std::size_t N>
std::string NameOf(const char* const (&table)[N], int code) {
  // Negative codes and codes at or past N fall back, so NormName(2) reads "Unknown".
  if (code < 0 || static_cast<std::size_t>(code) >= N) return kUnknown;
  return table[code];
}

}  // namespace

std::string CodecName(int code) { return NameOf(kCodecNames, code); }
std::string NormName(int code) { return NameOf(kNormNames, code); }
std::string AspectName(int code) { return NameOf(kAspectNames, code); }
