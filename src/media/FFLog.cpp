/*
 * Routes two kinds of messages to one TFFLogger. LibraryCallback takes the libraries' printf-style
 * messages from any thread and filters them by the shared threshold. It builds a line per thread
 * with a "[name @ address]" prefix, counts repeated whole lines, and splits the text at line
 * feeds. Log and LogFormat take the components' messages, filtered by the logger's own level. Both
 * paths end in Deliver, which calls OnLog directly or through MainThread().RunSync. The shared
 * state and the current-logger slot are heap objects that are never freed. TLogState's mutex
 * guards line assembly, and TInstance's recursive mutex guards which logger is current.
 */
#include "media/FFLog.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <strings.h>
#include <vector>

#include "media/MainThread.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Text a thread has sent to the library log but not yet ended with a line feed.
struct TLogItem {
  // The key from CurrentThreadId; at most one item exists per thread.
  uint32_t ThreadID;
  std::string Pending;
};
using TLogList = std::vector<TLogItem>;

// Shared by every logger the process ever has; never destroyed, because
// library threads may still log while the process exits.
struct TLogState {
  std::mutex Lock;  // guards Items, LastLine and RepeatCount
  TLogList Items;
  std::string LastLine;
  int RepeatCount = 0;
  // Holds library numbers, not TLogLevel values. The callback reads it without taking Lock.
  std::atomic<int> Threshold{AV_LOG_INFO};
  // True between Install and Uninstall. While it is false, Apply leaves the library level and
  // Threshold untouched.
  std::atomic<bool> LibraryBound{false};
};

TLogState& State() {
  static TLogState* state = new TLogState;
  return *state;
}

// The current logger. Recursive: the on-demand accessor constructs a logger
// while holding it.
struct TInstance {
  std::recursive_mutex Lock;
  TFFLogger* Logger = nullptr;
};

TInstance& Instance() {
  static TInstance* instance = new TInstance;
  return *instance;
}

struct TLevelName {
  const char* Name;
  int Number;
};

const TLevelName LEVEL_NAMES[] = {
    {"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC}, {"fatal", AV_LOG_FATAL},     {"error", AV_LOG_ERROR},
    {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},   {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG},
};

// Most messages fit this first buffer; longer ones take a second formatting pass.
constexpr size_t FIRST_FORMAT_BUFFER = 2048;
// Class records newer than 50.15.2 carry parent_log_context_offset.
constexpr int PARENT_CONTEXT_CLASS_VERSION = 3280642;

std::string FormatText(const char* format, va_list args) {
  std::string text(FIRST_FORMAT_BUFFER, '\0');
  va_list attempt;
  // A va_list is used up by vsnprintf, and the text may be formatted twice, so each pass works on
  // its own copy.
  va_copy(attempt, args);
  int needed = std::vsnprintf(text.data(), text.size(), format, attempt);
  va_end(attempt);
  // A negative result is an encoding error; whatever was written up to the first NUL is kept.
  if (needed < 0) {
    text.resize(std::strlen(text.c_str()));
    return text;
  }
  // For example, needed 3000 is at least 2048, so the buffer becomes 3001 bytes and the text is
  // formatted again. Resizing to 3000 then drops the terminator.
  if (static_cast<size_t>(needed) >= text.size()) {
    text.assign(static_cast<size_t>(needed) + 1, '\0');
    va_copy(attempt, args);
    std::vsnprintf(text.data(), text.size(), format, attempt);
    va_end(attempt);
  }
  text.resize(static_cast<size_t>(needed));
  return text;
}

// A logging context's first member is its AVClass pointer. A null context gives a null class.
const AVClass* ClassOf(void* context) { return context ? *static_cast<const AVClass* const*>(context) : nullptr; }

// "[name @ ADDRESS]" of a context whose class is known.
std::string ContextTag(void* context) {
  const AVClass* avClass = ClassOf(context);
  // item_name is preferred over class_name; the address is printed in hex with at least 8 digits.
  const char* name = avClass->item_name ? avClass->item_name(context) : avClass->class_name;
  char tag[256];
  std::snprintf(tag, sizeof tag, "[%s @ %08" PRIXPTR "]", name ? name : "", reinterpret_cast<uintptr_t>(context));
  return tag;
}

std::string Prefix(void* context) {
  const AVClass* avClass = ClassOf(context);
  if (!avClass) return {};
  std::string prefix;
  // The parent offset field is read only from class records new enough to carry it. The parent is
  // tagged only when it has a class itself.
  if (avClass->version > PARENT_CONTEXT_CLASS_VERSION && avClass->parent_log_context_offset) {
    void* parent = *reinterpret_cast<void**>(static_cast<uint8_t*>(context) + avClass->parent_log_context_offset);
    if (ClassOf(parent)) prefix = ContextTag(parent) + " ";
  }
  // With a parent, the result reads "[parent @ …] [child @ …]".
  return prefix + ContextTag(context);
}

bool Accepts(TLogLevel filter, TLogLevel level) {
  // The components' verbose messages show at every level but quiet.
  return level <= filter || (level == llVerbose && filter != llQuiet);
}

bool EndsWithLineFeed(const std::string& text) { return !text.empty() && text.back() == '\n'; }

}  // namespace

// For example, llInfo (5) gives (5 - 1) * 8 = 32.
int LogLevelToLibrary(TLogLevel level) { return (static_cast<int>(level) - 1) * 8; }

TLogLevel LibraryToLogLevel(int number) {
  // For example, 40 / 8 + 1 = 6 gives llVerbose, and 56 gives 8, clamped to llDebug. Division
  // rounds towards zero, so -3 gives 0 + 1 = llPanic.
  return static_cast<TLogLevel>(std::clamp(number / 8 + 1, static_cast<int>(llQuiet), static_cast<int>(llDebug)));
}

bool LibraryLevelFromName(const std::string& name, int& number) {
  // Spaces and tabs are trimmed from both ends; a blank name is rejected.
  auto first = name.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  std::string text = name.substr(first, name.find_last_not_of(" \t") - first + 1);
  for (const auto& level : LEVEL_NAMES) {
    if (strcasecmp(text.c_str(), level.Name) == 0) {
      number = level.Number;
      return true;
    }
  }
  // from_chars takes no '+' sign, so one is skipped here; '-' is parsed by from_chars. " +32 "
  // gives 32, and "32x" fails because stop is not at the end.
  const char* begin = text.c_str() + (text[0] == '+' ? 1 : 0);
  const char* end = text.c_str() + text.size();
  int value = 0;
  auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop != end) return false;
  number = value;
  return true;
}

uint32_t CurrentThreadId() {
  // gettid is called once per thread and cached.
  thread_local const uint32_t id = static_cast<uint32_t>(gettid());
  return id;
}

// The level starts from the shared threshold, so a replacing logger inherits the level already in
// the library.
TFFLogger::TFFLogger(bool onDemand) : level_(LibraryToLogLevel(State().Threshold.load())), onDemand_(onDemand) {
  TFFLogger* replaced = nullptr;
  {
    std::lock_guard lock(Instance().Lock);
    TFFLogger* current = Instance().Logger;
    if (current) {
      // Only an application logger replacing an on-demand one passes. Any other pair of loggers
      // throws, and no slot is changed.
      if (onDemand || !current->onDemand_) throw std::logic_error("Allow creating only one instance of TFFLogger.");
      replaced = current;
    }
    Instance().Logger = this;
  }
  // The old logger is deleted after the slot points to this one, so its destructor leaves the slot
  // alone.
  delete replaced;
}

TFFLogger::~TFFLogger() {
  std::lock_guard lock(Instance().Lock);
  // Clears the slot only if this logger is still current; a replaced logger changes nothing here.
  if (Instance().Logger == this) Instance().Logger = nullptr;
}

TLogLevel TFFLogger::LogLevel() const { return level_.load(); }

void TFFLogger::SetLogLevel(TLogLevel level) {
  // An unchanged level skips Apply, so the library is not touched.
  if (level_.exchange(level) != level) Apply();
}

bool TFFLogger::SetLogLevelByName(const std::string& name) {
  int number = 0;
  if (!LibraryLevelFromName(name, number)) return false;
  SetLogLevel(LibraryToLogLevel(number));
  return true;
}

void TFFLogger::Apply() {
  // Before Install, only the logger's own level changes; Install applies it later.
  if (!State().LibraryBound.load()) return;
  int number = LogLevelToLibrary(level_.load());
  State().Threshold.store(number);
  av_log_set_level(number);
}

void TFFLogger::Install() {
  av_log_set_callback(&TFFLogger::LibraryCallback);
  State().LibraryBound.store(true);
  // FFLogger() may create an on-demand logger here when none exists yet.
  FFLogger().Apply();
}

void TFFLogger::Uninstall() {
  // Unbound first, so an Apply call from now on no longer touches the library.
  State().LibraryBound.store(false);
  av_log_set_callback(av_log_default_callback);
}

void TFFLogger::Log(void* sender, TLogLevel level, const std::string& message) {
  // Filtering happens before any formatting, so dropped messages cost no work.
  if (!OnLog || !Accepts(level_.load(), level)) return;
  Deliver({sender, CurrentThreadId(), level, message});
}

void TFFLogger::LogFormat(void* sender, TLogLevel level, const char* format, ...) {
  if (!OnLog || !Accepts(level_.load(), level)) return;
  va_list args;
  va_start(args, format);
  std::string message = FormatText(format, args);
  va_end(args);
  Deliver({sender, CurrentThreadId(), level, std::move(message)});
}

void TFFLogger::Deliver(const TLogInfo& info) {
  if (!OnLog) return;
  // Called directly when no main-thread delivery is asked for, or when the caller already is the
  // main thread.
  if (!TriggerEventInMainThread || MainThread().IsMainThread()) {
    OnLog(info.Sender, info.ThreadID, info.LogLevel, info.LogMsg);
    return;
  }
  // No lock is held here: the main thread may be logging itself meanwhile.
  MainThread().RunSync([this, info] {
    // The handler is copied under the lock and then run without it.
    TLogEvent handler;
    {
      std::lock_guard lock(Instance().Lock);
      if (Instance().Logger != this) return;  // destroyed while the call waited
      handler = OnLog;
    }
    if (handler) handler(info.Sender, info.ThreadID, info.LogLevel, info.LogMsg);
  });
}

namespace {
// A depth rather than a flag, so nested mutes on one thread work: only the outermost destructor
// enables messages again.
thread_local int libraryLogMuteDepth = 0;
}

TLibraryLogMute::TLibraryLogMute() { ++libraryLogMuteDepth; }
TLibraryLogMute::~TLibraryLogMute() { --libraryLogMuteDepth; }

void TFFLogger::LibraryCallback(void* context, int level, const char* format, va_list args) {
  if (libraryLogMuteDepth > 0) return;
  // Only non-negative levels are masked; a quiet level (negative) is compared as it is.
  if (level >= 0) level &= 0xff;  // the upper bits carry a colour for the console
  TLogState& state = State();
  // Compared with the shared threshold in library numbers, not with the logger's level_.
  if (level > state.Threshold.load()) return;

  const uint32_t thread = CurrentThreadId();
  std::string message = FormatText(format, args);
  std::vector<std::string> lines;
  {
    std::lock_guard lock(state.Lock);
    auto item = std::find_if(state.Items.begin(), state.Items.end(),
                             [thread](const TLogItem& entry) { return entry.ThreadID == thread; });
    if (item == state.Items.end()) item = state.Items.insert(state.Items.end(), {thread, {}});

    const bool lineStart = item->Pending.empty();
    // The prefix is added only when a line starts; later pieces of the same line are appended
    // bare.
    std::string newText = lineStart ? Prefix(context) + message : message;
    // A whole line equal to the last one is only counted.
    if (lineStart && EndsWithLineFeed(newText) && newText == state.LastLine) {
      ++state.RepeatCount;
      state.Items.erase(item);
      return;
    }
    if (state.RepeatCount > 0) {
      char notice[64];
      // For example, three counted repeats give "    Last message repeated 3 times" as a line of
      // its own, before the next different text.
      std::snprintf(notice, sizeof notice, "    Last message repeated %d times", state.RepeatCount);
      lines.emplace_back(notice);
      state.RepeatCount = 0;
    }
    item->Pending += newText;
    // LastLine holds the last piece received, which can be an incomplete line.
    state.LastLine = std::move(newText);

    size_t lineFeed;
    // Every complete line is split off; text after the last line feed stays pending for the next
    // call.
    while ((lineFeed = item->Pending.find('\n')) != std::string::npos) {
      lines.push_back(item->Pending.substr(0, lineFeed));
      item->Pending.erase(0, lineFeed + 1);
    }
    // Threads come and go; only those with a partial line keep an item.
    if (item->Pending.empty()) state.Items.erase(item);
  }
  if (lines.empty()) return;

  // The state lock is already released, because Deliver may wait for the main thread.
  TFFLogger& logger = FFLogger();
  const TLogLevel logLevel = LibraryToLogLevel(level);
  for (auto& line : lines) {
    try {
      // The sender of library lines is the logger itself.
      logger.Deliver({&logger, thread, logLevel, std::move(line)});
    } catch (...) {
      // A failing handler must not unwind through the library's C frames.
    }
  }
}

TFFLogger& FFLogger() {
  std::lock_guard lock(Instance().Lock);
  // The constructor registers itself in the slot. The recursive lock lets it take Lock again on
  // this thread.
  if (!Instance().Logger) new TFFLogger(true);
  return *Instance().Logger;
}
