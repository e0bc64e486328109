/*
 * Routes the process logger's callback into a locked list of level and text pairs for the lifetime
 * of one object, setting the logger to the given level meanwhile and putting back the earlier
 * level on destruction. Has and All read that list under the same mutex the callback writes with,
 * so lines logged from other threads can be queried.
 */
#pragma once
// Collects the process logger's lines while a test runs.
#include <mutex>
#include <string>
#include <vector>

#include "media/FFLog.h"

class TLogCapture {
 public:
  explicit TLogCapture(TLogLevel level = llDebug) {
    previousLevel_ = FFLogger().LogLevel();
    FFLogger().SetLogLevel(level);
    // The callback holds this, so only one capture should live at a time: a second one replaces
    // this callback, and either destructor clears it.
    FFLogger().OnLog = [this](void*, uint32_t, TLogLevel logLevel, const std::string& message) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back({logLevel, message});
    };
  }
  ~TLogCapture() {
    FFLogger().OnLog = nullptr;
    FFLogger().SetLogLevel(previousLevel_);
  }

  // Whether a line of that level contains the text.
  bool Has(TLogLevel level, const std::string& text) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& line : lines_)
      if (line.Level == level && line.Text.find(text) != std::string::npos) return true;
    return false;
  }
  bool Has(const std::string& text) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& line : lines_)
      if (line.Text.find(text) != std::string::npos) return true;
    return false;
  }
  std::string All() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::string text;
    for (const auto& line : lines_) text += std::to_string(line.Level) + ": " + line.Text + "\n";
    return text;
  }

 private:
  struct TLine {
    TLogLevel Level;
    std::string Text;
  };
  // Mutable so the const readers can lock it.
  mutable std::mutex lock_;
  std::vector<TLine> lines_;
  TLogLevel previousLevel_;
};
