/*
 * Tests the library loader and the interrupt registry. Loading goes through LoadLibraries and the
 * process-wide FFLoader(), which tracks the load state of each library item, the library folder,
 * version texts and the last error. A separate TFFLoader built from an edited item table tests the
 * version check without touching the process logger. The interrupt tests register per-thread
 * checks and read through InterruptDispatcher, which the library calls as its AVIOInterruptCB; a
 * check answers only for the thread it was registered under.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "media/FFLoad.h"
#include "media/FFLog.h"
#include "media/FFUtils.h"
#include "media/Interrupt.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libswresample/version.h>
}

namespace {

// Collects what reaches the process logger's handler.
class TCollector {
 public:
  // Loads the libraries first so that av_log reaches the logger at all. The numbered panic line is
  // sent before OnLog is set, so it is not collected, but it becomes the logger's remembered last
  // line.
  TCollector() {
    std::string error;
    LoadLibraries("", error);
    static int serial = 0;
    av_log(nullptr, AV_LOG_PANIC, "collector start %d\n", ++serial);  // not a repeat of an earlier line
    logger_.OnLog = [this](void*, uint32_t, TLogLevel, const std::string& message) { lines.push_back(message); };
  }
  std::vector<std::string> lines;

 private:
  TFFLogger logger_;
};

TEST(Loader, LoadingTwiceIsIdempotentAndNeedsNoDevices) {
  // Starts with nothing loaded, so the first LoadLibraries call does real loading.
  FFLoader().UnloadLibrarySet(FULL_LIBRARY_SET);
  EXPECT_FALSE(LibrariesLoaded());

  std::string error;
  // The first call loads only the component set, which leaves avdevice out, so the full set does
  // not count as loaded yet.
  ASSERT_TRUE(LoadLibraries("/opt/vantora/lib", error)) << error;
  EXPECT_TRUE(LibrariesLoaded());
  EXPECT_EQ(FFLoader().LibraryFolder(), "/opt/vantora/lib");
  EXPECT_FALSE(FFLoader().LibraryLoaded(liAVDevice)) << "the component set leaves avdevice out";
  EXPECT_FALSE(FFLoader().LibrarySetLoaded(FULL_LIBRARY_SET));

  ASSERT_TRUE(LoadLibraries("/opt/vantora/lib", error)) << error;  // the second component
  EXPECT_TRUE(FFLoader().LibrarySetLoaded(COMPONENT_LIBRARY_SET));
  // Loading the full set on top brings in avdevice as well.
  ASSERT_TRUE(FFLoader().LoadLibrarySet(FULL_LIBRARY_SET)) << FFLoader().LastError();
  EXPECT_TRUE(FFLoader().LibraryLoaded(liAVDevice));

  // rfind(x, 0) == 0 is a prefix test: the version text of the loaded library must start with the
  // build-time major number and a dot, for example "59." for major 59.
  EXPECT_EQ(FFLoader().VersionText(liAVUtil).rfind(std::to_string(LIBAVUTIL_VERSION_MAJOR) + ".", 0), 0u);
  EXPECT_EQ(FFLoader().VersionText(liSwResample).rfind(std::to_string(LIBSWRESAMPLE_VERSION_MAJOR) + ".", 0), 0u);
}

TEST(Loader, EmptySetAndUnknownItemsAreRefused) {
  // A zero set mask, an index one past the last item and a negative index are all refused, not
  // treated as nothing to do.
  EXPECT_FALSE(FFLoader().LoadLibrarySet(0));
  EXPECT_FALSE(FFLoader().LibrarySetLoaded(0));
  EXPECT_FALSE(FFLoader().LoadLibraryItem(LIBRARY_ITEM_COUNT));
  EXPECT_FALSE(FFLoader().LibraryLoaded(-1));
}

// A library whose major version differs from the one built against fails the
// whole set, and nothing of the set stays loaded.
TEST(Loader, VersionMismatchFailsTheSetAndUnloadsIt) {
  // Copies the item table and raises the expected swscale major by one so that its version check
  // fails; InstallLogger is off so this private loader leaves the process logger alone.
  TLibraryItems items = LibraryItems();
  items[liSwScale].Version += 1;
  TFFLoader loader(items);
  loader.InstallLogger = false;

  EXPECT_FALSE(loader.LoadLibrarySet(FULL_LIBRARY_SET));
  const std::string expected = "Load library " + LibraryFileName(items[liSwScale]) + " error: ";
  // The error starts with the library's file name and also contains the version text that was
  // actually found.
  EXPECT_EQ(loader.LastError().rfind(expected, 0), 0u) << loader.LastError();
  EXPECT_NE(loader.LastError().find(loader.VersionText(liSwScale)), std::string::npos) << loader.LastError();
  // Checked for every index, including the items that come before swscale in the set.
  for (int index = 0; index < LIBRARY_ITEM_COUNT; ++index) EXPECT_FALSE(loader.LibraryLoaded(index)) << index;

  // Items before the faulty one still load on their own.
  EXPECT_TRUE(loader.LoadLibrarySet(LibraryBit(liAVCodec) | LibraryBit(liAVFormat)));
}

// The logger is hooked into the library when avutil loads, not before: not
// when avformat (which comes first) loads.
TEST(Loader, LoggerIsInstalledWhenAvutilLoads) {
  TCollector collector;
  FFLoader().UnloadLibrarySet(FULL_LIBRARY_SET);
  av_log_set_level(AV_LOG_QUIET);  // keeps the library's own callback silent

  // With only avformat loaded, an error line reaches no handler, so the collector stays empty.
  ASSERT_TRUE(FFLoader().LoadLibraryItem(liAVFormat));
  av_log(nullptr, AV_LOG_ERROR, "before avutil\n");
  EXPECT_TRUE(collector.lines.empty());

  ASSERT_TRUE(FFLoader().LoadLibraryItem(liAVUtil));
  // Installing the logger also pushes the logger's own level into the library.
  EXPECT_EQ(av_log_get_level(), LogLevelToLibrary(FFLogger().LogLevel()));
  av_log(nullptr, AV_LOG_ERROR, "after avutil\n");
  // The message arrives as one line with its trailing newline removed.
  EXPECT_EQ(collector.lines, std::vector<std::string>{"after avutil"});

  std::string error;
  // Loads the default set again, so later tests find the libraries and the logger in place.
  EXPECT_TRUE(LoadLibraries("", error)) << error;
}

// AnswerFlag returns the bool that its context points at; AlwaysFalse ignores both arguments.
bool AnswerFlag(void* context, void*) { return *static_cast<bool*>(context); }
bool AlwaysFalse(void*, void*) { return false; }

TEST(InterruptRegistry, RegisterCheckUnregister) {
  // Entries are keyed by thread, owner and routine. Check answers from the first entry of a thread
  // and is false for a thread that has none.
  TInterruptCB registry;
  const uint32_t thread = 4242;
  int owner = 0, otherOwner = 0;
  bool yes = true, no = false;

  EXPECT_FALSE(registry.Check(thread));
  registry.Register(thread, &owner, AnswerFlag, &yes);
  registry.Register(thread, &owner, AnswerFlag, &no);  // same thread, owner and routine: ignored
  EXPECT_TRUE(registry.Check(thread));
  EXPECT_FALSE(registry.Check(thread + 1));

  registry.Register(thread, &otherOwner, AlwaysFalse, nullptr);
  EXPECT_TRUE(registry.Check(thread)) << "the first entry of the thread answers";

  // Unregister only removes an entry when thread, owner and routine all match, so a wrong routine
  // removes nothing.
  registry.Unregister(thread, &owner, AlwaysFalse);  // no such entry
  EXPECT_TRUE(registry.Check(thread));
  registry.Unregister(thread, &owner, AnswerFlag);
  EXPECT_FALSE(registry.Check(thread)) << "the duplicate left no second entry behind";
  registry.Unregister(thread, &otherOwner, AlwaysFalse);
  EXPECT_FALSE(registry.Check(thread));
}

TEST(InterruptRegistry, DispatcherAnswersForTheCallingThread) {
  int owner = 0;
  bool stop = true, keepGoing = false;
  int stoppingAnswer = -1, runningAnswer = -1;
  // Each thread registers its own flag under its own id, and the dispatcher looks up the calling
  // thread. The stopping thread gets 1, the other thread 0, and the main thread, which has nothing
  // registered, also 0.
  auto run = [&](bool* flag, int* answer) {
    InterruptCB().Register(CurrentThreadId(), &owner, AnswerFlag, flag);
    *answer = InterruptDispatcher(nullptr);
    InterruptCB().Unregister(CurrentThreadId(), &owner, AnswerFlag);
  };
  std::thread stopping(run, &stop, &stoppingAnswer);
  std::thread running(run, &keepGoing, &runningAnswer);
  stopping.join();
  running.join();
  EXPECT_EQ(stoppingAnswer, 1);
  EXPECT_EQ(runningAnswer, 0);
  EXPECT_EQ(InterruptDispatcher(nullptr), 0);
}

// The dispatcher abandons a real library read of the registered thread only.
int ReadFirstBytes(bool interrupt) {
  int owner = 0;
  // The library's interrupt checks go to the dispatcher. The check is registered only after
  // avio_open2, so the open succeeds and only the read sees it.
  AVIOInterruptCB callback{InterruptDispatcher, nullptr};
  AVIOContext* io = nullptr;
  int result = avio_open2(&io, VANTORA_SOURCE_DIR "/CMakeLists.txt", AVIO_FLAG_READ, &callback, nullptr);
  if (result < 0) return result;
  InterruptCB().Register(CurrentThreadId(), &owner, AnswerFlag, &interrupt);
  unsigned char buffer[16];
  // With interrupt true the read returns AVERROR_EXIT instead of 16 bytes.
  result = avio_read(io, buffer, sizeof buffer);
  InterruptCB().Unregister(CurrentThreadId(), &owner, AnswerFlag);
  avio_closep(&io);
  return result;
}

TEST(InterruptRegistry, AbandonsALibraryRead) {
  EXPECT_EQ(ReadFirstBytes(false), 16);
  int result = ReadFirstBytes(true);
  EXPECT_EQ(result, AVERROR_EXIT);
  // ErrorText puts the given name and a colon before the library's message.
  EXPECT_EQ(ErrorText("read", result), "read: Immediate exit requested");
}

}  // namespace
