/*
 * Tests TFFLogger, which receives the library's av_log traffic and the components' own Log calls
 * and hands each finished line to its OnLog handler as a TLogInfo with sender, thread id, level
 * and text. Library lines get a prefix built from the AVClass chain of their context. A partial
 * line is held per thread until its newline comes, repeated lines are folded into a count, and the
 * level filter is mirrored into the library with av_log_set_level. LoggerTest creates the one
 * application logger for each test and records events under a mutex, together with whether each
 * handler call ran on the main thread. Without an application logger, FFLogger() returns an
 * on-demand logger.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "media/FFLoad.h"
#include "media/FFLog.h"
#include "media/MainThread.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

namespace {

// A library context as FFmpeg's own ones are laid out: the class first, a
// parent the class points at.
struct TTestContext {
  // Class has to be the first member, because av_log reads the AVClass pointer from the start of
  // the context; Parent is reached through parent_log_context_offset.
  const AVClass* Class;
  TTestContext* Parent;
  const char* Name;
};

// The item_name callback: the prefix shows the context's Name.
const char* TestItemName(void* context) { return static_cast<TTestContext*>(context)->Name; }

// OLD_CLASS below differs from this class only in its version. In
// LibraryLinesCarryTheContextPrefix, lines from an OLD_CLASS context get no parent tag.
const AVClass TEST_CLASS = {
    .class_name = "test",
    .item_name = TestItemName,
    .option = nullptr,
    .version = LIBAVUTIL_VERSION_INT,
    .log_level_offset_offset = 0,
    .parent_log_context_offset = offsetof(TTestContext, Parent),
};

// A class record from before parents were known.
const AVClass OLD_CLASS = {
    .class_name = "old",
    .item_name = TestItemName,
    .option = nullptr,
    .version = 3280642,
    .log_level_offset_offset = 0,
    .parent_log_context_offset = offsetof(TTestContext, Parent),
};

// The expected prefix of one context: its name and its address in upper-case hex padded to 8
// digits, in brackets. For example, a context named demuxer at 0x1a2b gives [demuxer @ 00001A2B].
std::string Tag(const TTestContext& context) {
  char text[128];
  std::snprintf(text, sizeof text, "[%s @ %08" PRIXPTR "]", context.Name, reinterpret_cast<uintptr_t>(&context));
  return text;
}

// The logger remembers the last library line process-wide; a fresh line sent
// while no handler listens keeps one test's lines from counting as repeats of
// another's.
void ForgetLastLine() {
  static int serial = 0;
  av_log(nullptr, AV_LOG_PANIC, "test start %d\n", ++serial);
}

class LoggerTest : public ::testing::Test {
 protected:
  // ForgetLastLine runs before OnLog is set, so its own line is never recorded.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(LoadLibraries("", error)) << error;
    logger.SetLogLevel(llInfo);
    ForgetLastLine();
    // Handlers can run on other threads in some tests, so both vectors are appended under the
    // mutex; onMainThread[i] belongs to events[i].
    logger.OnLog = [this](void* sender, uint32_t thread, TLogLevel level, const std::string& message) {
      std::lock_guard lock(mutex);
      events.push_back({sender, thread, level, message});
      onMainThread.push_back(MainThread().IsMainThread());
    };
  }
  void TearDown() override {
    // Reloads avutil, which some tests unload, and resets the level so that the next test starts
    // at info.
    FFLoader().LoadLibraryItem(liAVUtil);
    logger.SetLogLevel(llInfo);
  }

  // Returns a copy taken under the lock, so the caller can read it while other threads keep
  // logging.
  std::vector<TLogInfo> Events() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const auto& event : Events()) texts.push_back(event.LogMsg);
    return texts;
  }

  TFFLogger logger;
  std::mutex mutex;
  std::vector<TLogInfo> events;
  std::vector<bool> onMainThread;
};

using Lines = std::vector<std::string>;

TEST_F(LoggerTest, LibraryLinesCarryTheContextPrefix) {
  TTestContext parent{&TEST_CLASS, nullptr, "demuxer"};
  TTestContext child{&TEST_CLASS, &parent, "stream"};
  TTestContext oldChild{&OLD_CLASS, &parent, "legacy"};

  av_log(&child, AV_LOG_ERROR, "bad packet %d\n", 7);
  av_log(&parent, AV_LOG_ERROR, "no parent\n");
  av_log(&oldChild, AV_LOG_ERROR, "parent unknown to the class\n");
  av_log(nullptr, AV_LOG_ERROR, "no context\n");

  // The child line gets the parent's tag, a space, then its own tag, with no space before the
  // text. A context without a parent shows its own tag only. The old class's line leaves out the
  // parent. A line with no context has no prefix.
  EXPECT_EQ(Messages(), (Lines{Tag(parent) + " " + Tag(child) + "bad packet 7", Tag(parent) + "no parent",
                               Tag(oldChild) + "parent unknown to the class", "no context"}));
  auto first = Events().at(0);
  // Library lines give the logger itself as sender, along with the calling thread and the level
  // mapped from AV_LOG_ERROR.
  EXPECT_EQ(first.Sender, &logger);
  EXPECT_EQ(first.ThreadID, CurrentThreadId());
  EXPECT_EQ(first.LogLevel, llError);
}

TEST_F(LoggerTest, PartialLineIsHeldPerThreadAndJoinedWithOnePrefix) {
  // Switched off so that the worker's line is delivered without the main thread having to process
  // pending events.
  logger.TriggerEventInMainThread = false;
  TTestContext context{&TEST_CLASS, nullptr, "mux"};
  av_log(&context, AV_LOG_WARNING, "first half, ");
  // Nothing is sent while the line still lacks its newline.
  EXPECT_TRUE(Events().empty());

  // Another thread's line in between neither ends nor joins this one.
  uint32_t workerId = 0;
  std::thread worker([&] {
    workerId = CurrentThreadId();
    av_log(nullptr, AV_LOG_WARNING, "from the worker\n");
  });
  worker.join();

  av_log(&context, AV_LOG_WARNING, "second half\n");
  auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].LogMsg, "from the worker");
  EXPECT_EQ(events[0].ThreadID, workerId);
  // The held half and the rest come out as one event with a single prefix.
  EXPECT_EQ(events[1].LogMsg, Tag(context) + "first half, second half");
  EXPECT_EQ(events[1].LogLevel, llWarning);
}

TEST_F(LoggerTest, LongMessageArrivesWhole) {
  // 5000 characters with digits planted at offset 2040 must arrive unchanged, so long lines are
  // not cut while they are formatted.
  std::string payload(5000, 'x');
  payload.replace(2040, 10, "0123456789");
  av_log(nullptr, AV_LOG_ERROR, "%s|end\n", payload.c_str());
  EXPECT_EQ(Messages(), Lines{payload + "|end"});
}

TEST_F(LoggerTest, TwoLinesInOneMessageAreTwoEventsInOrder) {
  // Each newline ends one event; the text after the last newline is held until the lone "\n" ends
  // it.
  av_log(nullptr, AV_LOG_ERROR, "line one\nline two\ntail");
  EXPECT_EQ(Messages(), (Lines{"line one", "line two"}));
  av_log(nullptr, AV_LOG_ERROR, "\n");
  EXPECT_EQ(Messages(), (Lines{"line one", "line two", "tail"}));
}

TEST_F(LoggerTest, LevelFilterForLibraryAndComponentMessages) {
  // Setting llError also sets the library level to AV_LOG_ERROR. Library warnings are dropped.
  // Component lines behave differently: verbose passes while info does not.
  logger.SetLogLevel(llError);
  EXPECT_EQ(av_log_get_level(), AV_LOG_ERROR);
  av_log(nullptr, AV_LOG_WARNING, "library warning\n");
  av_log(nullptr, AV_LOG_ERROR, "library error\n");
  logger.Log(this, llVerbose, "component verbose");
  logger.Log(this, llInfo, "component info");
  logger.LogFormat(this, llError, "component error %d/%s", 3, "x");
  EXPECT_EQ(Messages(), (Lines{"library error", "component verbose", "component error 3/x"}));
  // A component event carries the caller as sender and the level the caller gave.
  EXPECT_EQ(Events().at(1).Sender, this);
  EXPECT_EQ(Events().at(1).LogLevel, llVerbose);

  logger.SetLogLevel(llQuiet);
  logger.Log(this, llVerbose, "quiet hides even verbose");
  // Under llQuiet, component verbose lines and even library panics are dropped, so the count stays
  // at three.
  av_log(nullptr, AV_LOG_PANIC, "and library panics\n");
  EXPECT_EQ(Events().size(), 3u);
}

TEST_F(LoggerTest, RepeatedLinesAreCountedBeforeTheNextOne) {
  // Three identical lines give the first one once. The count for the other two is emitted only
  // when a different line arrives, as an indented notice before that line.
  for (int i = 0; i < 3; ++i) av_log(nullptr, AV_LOG_ERROR, "repeated line\n");
  av_log(nullptr, AV_LOG_ERROR, "different line\n");
  EXPECT_EQ(Messages(), (Lines{"repeated line", "    Last message repeated 2 times", "different line"}));
}

TEST_F(LoggerTest, LevelSetBeforeInstallTakesEffectAtInstall) {
  // The level is set while avutil is unloaded, and the library still reads AV_LOG_INFO; the stored
  // level reaches the library only when avutil loads again.
  FFLoader().UnloadLibraryItem(liAVUtil);
  logger.SetLogLevel(llWarning);
  EXPECT_EQ(av_log_get_level(), AV_LOG_INFO) << "nothing reaches the library before it is loaded";

  ASSERT_TRUE(FFLoader().LoadLibraryItem(liAVUtil));
  EXPECT_EQ(av_log_get_level(), AV_LOG_WARNING);
  av_log(nullptr, AV_LOG_INFO, "info is below the level\n");
  av_log(nullptr, AV_LOG_WARNING, "warning passes\n");
  EXPECT_EQ(Messages(), Lines{"warning passes"});
}

TEST_F(LoggerTest, SetLogLevelByName) {
  // Names are matched without regard to case or surrounding spaces. Numbers are read on the
  // library's scale and fall into level bands: 15 gives fatal, 0 panic, -8 quiet. A leading + is
  // accepted.
  const struct {
    const char* Name;
    TLogLevel Level;
  } cases[] = {
      {"Warning", llWarning}, {"40", llVerbose}, {"QUIET", llQuiet}, {"-8", llQuiet},  {"0", llPanic},
      {"15", llFatal},        {"56", llDebug},   {" debug ", llDebug}, {"+16", llError},
  };
  for (const auto& entry : cases) {
    // Each case starts from a level other than the expected one, so a call that changed nothing
    // would fail.
    logger.SetLogLevel(entry.Level == llInfo ? llError : llInfo);
    EXPECT_TRUE(logger.SetLogLevelByName(entry.Name)) << entry.Name;
    EXPECT_EQ(logger.LogLevel(), entry.Level) << entry.Name;
  }
  logger.SetLogLevel(llFatal);
  // An unknown word, empty text, trailing junk and an embedded space are all refused, and the
  // level stays as it was.
  for (const char* bad : {"loud", "", "12x", "4 0"}) {
    EXPECT_FALSE(logger.SetLogLevelByName(bad)) << bad;
    EXPECT_EQ(logger.LogLevel(), llFatal);
  }
}

TEST(LogLevelMapping, BothDirections) {
  const struct {
    int Number;
    TLogLevel Level;
  } toLevel[] = {{-100, llQuiet}, {-8, llQuiet}, {-7, llPanic}, {7, llPanic},  {8, llFatal},
                 {16, llError},   {24, llWarning}, {39, llInfo}, {48, llDebug}, {56, llDebug}};
  for (const auto& entry : toLevel) EXPECT_EQ(LibraryToLogLevel(entry.Number), entry.Level) << entry.Number;
  // Every logger level survives the trip to a library number and back.
  for (int level = llQuiet; level <= llDebug; ++level) {
    EXPECT_EQ(LibraryToLogLevel(LogLevelToLibrary(static_cast<TLogLevel>(level))), level);
  }
  EXPECT_EQ(LogLevelToLibrary(llQuiet), AV_LOG_QUIET);
  EXPECT_EQ(LogLevelToLibrary(llDebug), AV_LOG_DEBUG);
}

// A worker's event runs on the main thread and the worker waits for it; the
// main thread keeps logging meanwhile without a deadlock.
TEST_F(LoggerTest, WorkerEventsRunOnTheMainThreadWhileTheWorkerWaits) {
  // The worker logs once through the library and once as a component. Meanwhile the main thread
  // keeps logging and processing pending events until the worker is done; if a waiting worker and
  // the logging main thread blocked each other, this loop would never end.
  std::atomic<bool> done{false};
  std::atomic<uint32_t> workerId{0};
  std::vector<size_t> seenAfterEachCall;
  std::thread worker([&] {
    workerId = CurrentThreadId();
    av_log(nullptr, AV_LOG_ERROR, "worker library line\n");
    // The size taken right after each call shows that the worker's event had already been
    // delivered when the call returned.
    seenAfterEachCall.push_back(Events().size());
    logger.Log(nullptr, llError, "worker component line");
    seenAfterEachCall.push_back(Events().size());
    done = true;
  });
  int mainLines = 0;
  while (!done) {
    av_log(nullptr, AV_LOG_ERROR, "main line %d\n", mainLines++);
    MainThread().ProcessPending();
    std::this_thread::yield();
  }
  worker.join();

  std::vector<std::string> fromWorker;
  auto events = Events();
  for (size_t i = 0; i < events.size(); ++i) {
    // Every handler call ran on the main thread, including those for the worker's lines.
    EXPECT_TRUE(onMainThread[i]);
    if (events[i].ThreadID == workerId) fromWorker.push_back(events[i].LogMsg);
  }
  EXPECT_EQ(fromWorker, (Lines{"worker library line", "worker component line"}));
  ASSERT_EQ(seenAfterEachCall.size(), 2u);
  EXPECT_GE(seenAfterEachCall[0], 1u);
  EXPECT_GT(seenAfterEachCall[1], seenAfterEachCall[0]);
}

TEST_F(LoggerTest, OnlyOneApplicationLogger) {
  try {
    // A second TFFLogger while the fixture's logger lives throws logic_error, and FFLogger() keeps
    // returning the fixture's logger.
    TFFLogger second;
    FAIL() << "a second logger was created";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "Allow creating only one instance of TFFLogger.");
  }
  EXPECT_EQ(&FFLogger(), &logger);
}

TEST(LoggerLifetime, OnDemandLoggerGivesWayAndComesBack) {
  // Without an application logger, FFLogger() returns the same on-demand logger on each call. An
  // application logger takes its place while it lives, and the on-demand logger comes back once it
  // is destroyed.
  TFFLogger& onDemand = FFLogger();
  EXPECT_TRUE(onDemand.OnDemand());
  EXPECT_EQ(&FFLogger(), &onDemand);
  {
    TFFLogger application;
    EXPECT_FALSE(application.OnDemand());
    EXPECT_EQ(&FFLogger(), &application);
    std::vector<std::string> lines;
    application.OnLog = [&](void*, uint32_t, TLogLevel, const std::string& message) { lines.push_back(message); };
    std::string error;
    ASSERT_TRUE(LoadLibraries("", error)) << error;
    av_log(nullptr, AV_LOG_ERROR, "reaches the application logger\n");
    // A repeat notice left over from earlier library traffic may come first.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "reaches the application logger");
  }
  EXPECT_TRUE(FFLogger().OnDemand());
  // A line with no handler set must go through without failing.
  av_log(nullptr, AV_LOG_ERROR, "no handler, no harm\n");
}

}  // namespace
