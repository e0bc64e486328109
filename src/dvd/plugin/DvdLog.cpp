#include "dvd/plugin/DvdLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <iterator>

#include "dvd/plugin/DvdPluginApi.h"
#include "dvd/plugin/Export.h"

namespace {

std::atomic<TDvdLogCallback> logHook{nullptr};

// libdvdread's level numbers, in its enum order, mapped to the hook's.
constexpr TDvdLogLevel kLibraryLevels[] = {
    dlInfo,     // DVD_LOGGER_LEVEL_INFO
    dlError,    // DVD_LOGGER_LEVEL_ERROR
    dlWarning,  // DVD_LOGGER_LEVEL_WARN
    dlDebug,    // DVD_LOGGER_LEVEL_DEBUG
};

// Messages libdvdread raises as errors that are none for a DVD folder or
// image: it looks for the device under any path, to read disc keys from it.
struct TQuietMessage {
  const char* Text;
  TDvdLogLevel Level;
};
constexpr TQuietMessage kQuietMessages[] = {
    {"Couldn't find device name.", dlInfo},
};

TDvdLogLevel LevelOf(const std::string& text, TDvdLogLevel level) {
  for (const TQuietMessage& quiet : kQuietMessages)
    if (text == quiet.Text) return quiet.Level;
  return level;
}

// libdvdread frames some notices in boxes of asterisks over several lines;
// the log gets their words on one line.
std::string OneLine(const char* text) {
  std::string line;
  const char* cursor = text;
  while (*cursor) {
    const char* end = std::strchr(cursor, '\n');
    if (!end) end = cursor + std::strlen(cursor);
    std::string_view part(cursor, static_cast<std::size_t>(end - cursor));
    const std::size_t first = part.find_first_not_of("* \t\r");
    const std::size_t last = part.find_last_not_of("* \t\r");
    if (first != std::string_view::npos) {
      if (!line.empty()) line += ' ';
      line += part.substr(first, last - first + 1);
    }
    cursor = *end ? end + 1 : end;
  }
  return line;
}

void LibraryLog(void*, dvd_logger_level_t level, const char* format, va_list args) {
  TDvdLogCallback hook = logHook.load();
  if (!hook || !format) return;
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  const auto index = static_cast<unsigned>(level);
  const std::string line = OneLine(text);
  const TDvdLogLevel mapped = LevelOf(line, index < std::size(kLibraryLevels) ? kLibraryLevels[index] : dlDebug);
  const std::string message = "libdvdread: " + line;
  hook(mapped, message.c_str());
}

const dvd_logger_cb kLibraryLogger{LibraryLog};

}  // namespace

const dvd_logger_cb* DvdLibraryLogger() { return &kLibraryLogger; }

void DvdLog(TDvdLogLevel level, const std::string& message) {
  if (TDvdLogCallback hook = logHook.load()) hook(level, message.c_str());
}

extern "C" DVDDEC_EXPORT void DVDSetLogCallback(TDvdLogCallback callback) {
  logHook.store(callback);
}
