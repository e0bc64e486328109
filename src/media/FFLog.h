#pragma once
// The process-wide logger: gathers the media libraries' messages and the media
// components' own messages, filters them by level and hands them to OnLog,
// on the main thread when TriggerEventInMainThread is set.
#include <cstdarg>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

enum TLogLevel : int {
  llQuiet = 0,
  llPanic,
  llFatal,
  llError,
  llWarning,
  llInfo,
  llVerbose,
  llDebug,
};

// (ordinal - 1) * 8: llQuiet -8, llPanic 0, ... llDebug 48.
int LogLevelToLibrary(TLogLevel level);
// number / 8 (towards zero) + 1, clamped to llQuiet..llDebug.
TLogLevel LibraryToLogLevel(int number);
// "quiet".."debug" (any case) or a decimal library number; false when neither.
bool LibraryLevelFromName(const std::string& name, int& number);

// The identifier the log lines print for a thread (the kernel thread id).
uint32_t CurrentThreadId();

struct TLogInfo {
  void* Sender = nullptr;
  uint32_t ThreadID = 0;
  TLogLevel LogLevel = llInfo;
  std::string LogMsg;
};

using TLogEvent =
    std::function<void(void* Sender, uint32_t AThreadID, TLogLevel ALogLevel, const std::string& ALogMsg)>;

class TFFLogger {
 public:
  // A logger made by the application (not on demand) replaces an on-demand
  // one; a second application logger is a programming error and throws
  // std::logic_error.
  explicit TFFLogger(bool onDemand = false);
  ~TFFLogger();
  TFFLogger(const TFFLogger&) = delete;
  TFFLogger& operator=(const TFFLogger&) = delete;

  TLogLevel LogLevel() const;
  void SetLogLevel(TLogLevel level);
  // A level name or a library number as text; false (level kept) when the
  // text is neither.
  bool SetLogLevelByName(const std::string& name);

  // Both are set on the main thread while no worker logs (at creation, and
  // on close after the workers have stopped).
  bool TriggerEventInMainThread = true;
  TLogEvent OnLog;

  void Log(void* sender, TLogLevel level, const std::string& message);
  void LogFormat(void* sender, TLogLevel level, const char* format, ...) __attribute__((format(printf, 4, 5)));

  bool OnDemand() const { return onDemand_; }

  // Installs the library callback and applies the level (called by the loader
  // once avutil is in place); Uninstall gives the library its own callback back.
  static void Install();
  static void Uninstall();
  // The library callback, public so that tests can feed it directly.
  static void LibraryCallback(void* context, int level, const char* format, va_list args);

 private:
  void Apply();
  void Deliver(const TLogInfo& info);

  std::atomic<TLogLevel> level_;
  bool onDemand_;
};

// The one logger of the process, created on demand when none exists.
TFFLogger& FFLogger();

// While one lives on a thread, the libraries' messages from that thread are
// dropped: for trial calls whose failures are expected, such as finding out
// which codec's option takes a value.
class TLibraryLogMute {
 public:
  TLibraryLogMute();
  ~TLibraryLogMute();
  TLibraryLogMute(const TLibraryLogMute&) = delete;
  TLibraryLogMute& operator=(const TLibraryLogMute&) = delete;
};
