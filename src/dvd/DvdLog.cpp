/*
 * Translates plug-in log levels into the logger's levels, clamping values out of range. Each
 * message is forwarded with its trailing line breaks removed.
 */
#include "dvd/DvdLog.h"

#include <iterator>
#include <string>

namespace {

// Index = plug-in level.
constexpr TLogLevel kLevels[] = {llError, llWarning, llInfo, llDebug};

}  // namespace

TLogLevel DvdLogLevel(int32_t level) {
  // Below 0 reads as error, and 4 or more as debug.
  if (level < 0) return llError;
  if (level >= static_cast<int32_t>(std::size(kLevels))) return llDebug;
  return kLevels[level];
}

void ForwardDvdLog(int32_t level, const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  FFLogger().Log(nullptr, DvdLogLevel(level), text);
}
