/*
 * Holds the smaller members of TStreamDefaults and TCustomFFmpeg. It looks up and updates
 * per-stream defaults stored under "def_" names, constructs and destroys the task, and sends the
 * task's log text to the shared FFLogger.
 */
#include "engine/CustomFFmpeg.h"

#include <cassert>
#include <cstdarg>

#include "engine/EngineText.h"
#include "engine/FFmpegException.h"
#include "engine/PacketWorker.h"
#include "engine/TaskTables.h"
#include "media/FFLog.h"

std::string TStreamDefaults::Default(const std::string& name) const {
  for (const auto& pair : Defaults)
    if (pair.Name == "def_" + name) return pair.Value;
  return {};
}

void TStreamDefaults::SetDefault(const std::string& name, const std::string& value) {
  for (auto& pair : Defaults) {
    if (pair.Name == "def_" + name) {
      pair.Value = value;
      return;
    }
  }
  Defaults.push_back({"def_" + name, value});
}

// Pending lines take priority over defaults and each is used once. For example, two pending vcodec
// lines serve two new streams, and the def_ value applies after that.
std::string TStreamDefaults::Take(const std::string& name) {
  for (auto it = Pending.begin(); it != Pending.end(); ++it) {
    if (it->Name == name) {
      std::string value = it->Value;
      Pending.erase(it);
      return value;
    }
  }
  return Default(name);
}

TCustomFFmpeg::TCustomFFmpeg(int maxFilesPerTask) : maxFiles_(maxFilesPerTask) {
  assert(maxFilesPerTask >= 1 && maxFilesPerTask <= 512);
}

// Any exception from Cleanup is swallowed so it cannot leave the destructor, and the channel
// layout is freed afterwards in every case.
TCustomFFmpeg::~TCustomFFmpeg() {
  try {
    Cleanup();
  } catch (...) {
    // nothing more can be done for a task going away
  }
  av_channel_layout_uninit(&settings_.AudioChannelLayout);
}

int TCustomFFmpeg::InputCount() const { return static_cast<int>(inputs_.size()); }
int TCustomFFmpeg::OutputCount() const { return static_cast<int>(outputs_.size()); }

void TCustomFFmpeg::Log(int level, const std::string& message) const {
  FFLogger().Log(const_cast<TCustomFFmpeg*>(this), static_cast<TLogLevel>(level), message);
}

void TCustomFFmpeg::LogFormat(int level, const char* format, ...) const {
  // Formatting is skipped when no log handler is set.
  if (!FFLogger().OnLog) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(format, args);
  va_end(args);
  Log(level, text);
}

