// The encoder component: the task list, threaded and non-threaded runs,
// events and their threads, pause, resume and stop, and its messages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/FFEncode.h"
#include "engine/FFmpegException.h"
#include "support/MediaFixtures.h"
#include "support/TempFolder.h"
#include "media/MainThread.h"

namespace {

// What the events brought, in arrival order.
struct TEventLog {
  // Guards all four vectors. Handlers write from event threads or the main thread while the test
  // reads them.
  std::mutex Lock;
  std::vector<TTerminateInfo> Terminates;
  std::vector<std::thread::id> TerminateThreads;
  // Each report's task index with its arrival time, used to check order and overlap.
  std::vector<std::pair<int, std::chrono::steady_clock::time_point>> Progress;
  std::vector<std::thread::id> ProgressThreads;

  // The run's final event carries TaskIndex -1. Once it is the last entry, the run is over.
  bool FinalSeen() {
    std::lock_guard<std::mutex> guard(Lock);
    return !Terminates.empty() && Terminates.back().TaskIndex == -1;
  }
  // Returns a copy taken under the lock, so it can be compared without holding the lock.
  std::vector<int> TerminateOrder() {
    std::lock_guard<std::mutex> guard(Lock);
    std::vector<int> order;
    for (const auto& info : Terminates) order.push_back(info.TaskIndex);
    return order;
  }
};

// Serves the main thread's queue until the condition holds.
template <typename TCondition>
bool PumpUntil(TCondition condition, int seconds = 60) {
  // False on timeout lets callers fail through ASSERT_TRUE instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Events sent to the main thread are served here. Without this pump, the waited-for condition
    // could not be met.
    MainThread().ProcessPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class EncoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Created in the static setup and deleted in teardown, so both clips are made once for the
    // whole suite.
    folder_ = new TTempFolder;
    ASSERT_TRUE(MakeClip(folder_->File("clip.mpg"), 2.0));
    // Six seconds at 640x480 gives tasks long enough to overlap, to be paused midway, and to still
    // be running when ClearTasks is called.
    ASSERT_TRUE(MakeClip(folder_->File("long.mpg"), 6.0, "640x480"));
  }
  static void TearDownTestSuite() { delete folder_; }
  static std::string Clip() { return folder_->File("clip.mpg"); }
  static std::string Long() { return folder_->File("long.mpg"); }

  // Both handlers record under the lock, whichever thread calls them.
  void SetUp() override {
    encoder_.OnTerminate = [this](void*, const TTerminateInfo info) {
      std::lock_guard<std::mutex> guard(events_.Lock);
      events_.Terminates.push_back(info);
      events_.TerminateThreads.push_back(std::this_thread::get_id());
    };
    encoder_.OnProgress = [this](void*, PProgressInfo info) {
      std::lock_guard<std::mutex> guard(events_.Lock);
      events_.Progress.emplace_back(info->TaskIndex, std::chrono::steady_clock::now());
      events_.ProgressThreads.push_back(std::this_thread::get_id());
    };
  }

  // A task from input to an MPEG-4 file; its index.
  int AddConversion(const std::string& input, const std::string& output) {
    // AddTask returns -1 on failure, as FailuresGoToLastErrorMessage shows.
    const int index = encoder_.AddTask(input);
    EXPECT_GE(index, 0) << encoder_.LastErrorMessage();
    TOutputOptions options;
    options.VideoCodec = "mpeg4";
    options.AudioCodec = "aac";
    EXPECT_TRUE(encoder_.SetOutputFile(index, out_.File(output), &options)) << encoder_.LastErrorMessage();
    return index;
  }

  static TTempFolder* folder_;
  TTempFolder out_;
  TEventLog events_;
  // Declared last, so it is destroyed first, before events_ and out_, which its handlers and
  // outputs use.
  TFFEncoder encoder_;
};

TTempFolder* EncoderTest::folder_ = nullptr;

}  // namespace

// SetProgressInterval(50) reads back 100, so intervals below 100 are raised to 100, while 1000 is
// kept.
TEST(EncoderProperties, ProgressIntervalFloor) {
  TFFEncoder encoder;
  EXPECT_EQ(encoder.ProgressInterval(), 500);
  encoder.SetProgressInterval(50);
  EXPECT_EQ(encoder.ProgressInterval(), 100);
  encoder.SetProgressInterval(1000);
  EXPECT_EQ(encoder.ProgressInterval(), 1000);
  EXPECT_FALSE(encoder.Preview());
  EXPECT_FALSE(encoder.PreviewBitmap());
  EXPECT_TRUE(encoder.TriggerEventInMainThread());
  EXPECT_EQ(encoder.ThreadPriority(), tpNormal);
  EXPECT_EQ(encoder.MaxFilesPerTask, 20);
  EXPECT_EQ(encoder.IOTimeout, 10000);
  EXPECT_TRUE(encoder.StrictOptions);
}

// StartTask(0) runs without threads. Both tasks and the final event end before it returns, all on
// this thread.
TEST_F(EncoderTest, NonThreadedRunEndsBeforeStartTaskReturns) {
  AddConversion(Clip(), "a.mp4");
  AddConversion(Clip(), "b.mp4");
  encoder_.StartTask(0);
  // Task events come in task order, then the final -1.
  EXPECT_EQ(events_.TerminateOrder(), (std::vector<int>{0, 1, -1}));
  for (const auto& id : events_.TerminateThreads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_TRUE(events_.Terminates[0].Finished);
  EXPECT_FALSE(events_.Terminates[0].Exception);
  EXPECT_TRUE(events_.Terminates[2].Finished) << "the final event";
  EXPECT_TRUE(encoder_.AllDone());
  EXPECT_TRUE(ProbeFile(out_.File("b.mp4")).Opened);
}

TEST_F(EncoderTest, OneThreadRunsTasksOneAfterAnother) {
  AddConversion(Clip(), "a.mkv");
  AddConversion(Clip(), "b.mkv");
  encoder_.SetProgressInterval(100);
  // StartTask(1) runs the tasks on one thread and returns at once.
  encoder_.StartTask(1);
  EXPECT_FALSE(encoder_.AllDone()) << "StartTask(1) returns at once";
  ASSERT_TRUE(PumpUntil([&] { return events_.FinalSeen(); }));
  EXPECT_EQ(events_.TerminateOrder(), (std::vector<int>{0, 1, -1}));
  std::lock_guard<std::mutex> guard(events_.Lock);
  // Terminate events must come from another thread, while progress reports come through the
  // main-thread pump.
  for (const auto& id : events_.TerminateThreads) EXPECT_NE(id, std::this_thread::get_id()) << "on an event thread";
  for (const auto& id : events_.ProgressThreads) EXPECT_EQ(id, std::this_thread::get_id()) << "on the main thread";
  // Every report of task 1 comes after every report of task 0.
  int lastOfFirst = -1, firstOfSecond = -1;
  // lastOfFirst is the last report of task 0, and firstOfSecond is the first report of task 1.
  for (size_t i = 0; i < events_.Progress.size(); ++i) {
    if (events_.Progress[i].first == 0) lastOfFirst = static_cast<int>(i);
    if (events_.Progress[i].first == 1 && firstOfSecond < 0) firstOfSecond = static_cast<int>(i);
  }
  ASSERT_GE(lastOfFirst, 0);
  ASSERT_GE(firstOfSecond, 0);
  EXPECT_LT(lastOfFirst, firstOfSecond);
}

TEST_F(EncoderTest, SeveralThreadsRunTasksSideBySide) {
  AddConversion(Long(), "a.mkv");
  AddConversion(Long(), "b.mkv");
  encoder_.SetProgressInterval(100);
  // StartTask(3) allows three threads for the two tasks.
  encoder_.StartTask(3);
  ASSERT_TRUE(PumpUntil([&] { return events_.FinalSeen(); }));
  std::lock_guard<std::mutex> guard(events_.Lock);
  // Each task reported while the other one was still reporting.
  auto span = [&](int task) {
    // (first index, last index) of a task's reports. A task without reports keeps {SIZE_MAX, 0}
    // and fails both checks.
    std::pair<size_t, size_t> range{SIZE_MAX, 0};
    for (size_t i = 0; i < events_.Progress.size(); ++i)
      if (events_.Progress[i].first == task) range = {std::min(range.first, i), i};
    return range;
  };
  const auto first = span(0), second = span(1);
  // Example: task 0 at 0 to 9 and task 1 at 1 to 10 pass. A sequential 0 to 4 and 5 to 9 fail
  // here.
  EXPECT_LT(second.first, first.second);
  EXPECT_LT(first.first, second.second);
  // Two task events plus the final one.
  EXPECT_EQ(events_.Terminates.size(), 3u);
}

TEST_F(EncoderTest, TaskWithoutOutput) {
  // No SetOutputFile: AddTask succeeds, and the missing output shows only when the task runs.
  ASSERT_EQ(encoder_.AddTask(Clip()), 0);
  encoder_.StartTask(1);
  ASSERT_TRUE(PumpUntil([&] { return events_.FinalSeen(); }));
  const auto order = events_.TerminateOrder();
  ASSERT_EQ(order, (std::vector<int>{0, -1}));
  // The task event carries the failure, and the final event after it stays clean.
  EXPECT_TRUE(events_.Terminates[0].Exception);
  EXPECT_FALSE(events_.Terminates[0].Finished);
  EXPECT_EQ(events_.Terminates[0].ExceptionMsg, "At least one output file must be specified");
  EXPECT_FALSE(events_.Terminates[1].Exception);
  EXPECT_EQ(events_.Terminates[1].ExceptionMsg, "");
}

TEST_F(EncoderTest, StopOnAPausedRun) {
  AddConversion(Long(), "a.mkv");
  AddConversion(Long(), "b.mkv");
  AddConversion(Long(), "c.mkv");
  encoder_.SetProgressInterval(100);
  // Paused from the first report, while its worker waits for the handler:
  // the first task is surely mid-way then.
  const TProgressEvent record = encoder_.OnProgress;
  encoder_.OnProgress = [&](void* sender, PProgressInfo info) {
    record(sender, info);
    encoder_.Pause();
  };
  encoder_.StartTask(1);
  // Waits only for the first report, so the stop hits a paused run with all three tasks
  // unfinished.
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> guard(events_.Lock);
    return !events_.Progress.empty();
  }));
  encoder_.Stop(true);
  ASSERT_TRUE(PumpUntil([&] { return events_.FinalSeen(); }));
  std::lock_guard<std::mutex> guard(events_.Lock);
  // Three task events and the final one. None is finished and none failed, because a stop is not
  // an error.
  ASSERT_EQ(events_.Terminates.size(), 4u);
  EXPECT_EQ(events_.Terminates[3].TaskIndex, -1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(events_.Terminates[i].Finished) << i;
    EXPECT_FALSE(events_.Terminates[i].Exception) << events_.Terminates[i].ExceptionMsg;
  }
  // The stopped file must still open when probed with decoding.
  const TProbe stopped = ProbeFile(out_.File("a.mkv"), true);
  EXPECT_TRUE(stopped.Opened) << "the stopped task's file is complete up to the stop";
}

TEST_F(EncoderTest, OperationsWhileWorking) {
  AddConversion(Clip(), "a.mp4");
  // Once StartTask has returned, the encoder still counts as working. Each call below throws until
  // ClearTasks makes it idle again.
  encoder_.StartTask(0);
  // Returns the FFmpegException text, or empty when nothing is thrown, so a missing throw fails
  // the comparison.
  auto message = [](auto call) {
    try {
      call();
    } catch (const FFmpegException& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  EXPECT_EQ(message([&] { encoder_.AddTask(Clip()); }), "Cannot AddTask while working.");
  EXPECT_EQ(message([&] { encoder_.AddInputFile(0, Clip()); }), "Cannot AddInputFile while working.");
  EXPECT_EQ(message([&] { encoder_.SetOutputFile(0, out_.File("x.mp4")); }), "Cannot SetOutputFile while working.");
  EXPECT_EQ(message([&] { encoder_.RemoveTask(0); }), "Cannot RemoveTask while working.");
  EXPECT_EQ(message([&] { encoder_.StartTask(0); }), "Cannot StartTask while working.");
  encoder_.ClearTasks();
  EXPECT_EQ(encoder_.TaskCount(), 0);
  EXPECT_GE(encoder_.AddTask(Clip()), 0) << "idle again after ClearTasks";
}

TEST_F(EncoderTest, ClearTasksDuringARun) {
  AddConversion(Long(), "a.mkv");
  // A threaded run of the long clip, so the task is still running when ClearTasks is called.
  encoder_.StartTask(1);
  try {
    encoder_.ClearTasks();
    // ADD_FAILURE continues the test, so Stop and the pump below still run.
    ADD_FAILURE() << "no exception";
  } catch (const FFmpegException& error) {
    EXPECT_STREQ(error.what(), "Cannot ClearTasks while working.");
  }
  // Stops the run and waits for its final event before the fixture is torn down.
  encoder_.Stop(true);
  ASSERT_TRUE(PumpUntil([&] { return events_.FinalSeen(); }));
}

TEST_F(EncoderTest, InputAndOutputLimits) {
  const int index = encoder_.AddTask(Clip());
  ASSERT_EQ(index, 0);
  // The AddTask input counts as the first, so 19 more reach 20. The 21st is refused.
  for (int i = 1; i < 20; ++i) ASSERT_TRUE(encoder_.AddInputFile(index, Clip())) << encoder_.LastErrorMessage();
  EXPECT_FALSE(encoder_.AddInputFile(index, Clip()));
  EXPECT_EQ(encoder_.LastErrorMessage(), "max input files 20 reached");
}

TEST_F(EncoderTest, FailuresGoToLastErrorMessage) {
  // Missing input: -1, the system's error text, and no task added.
  EXPECT_EQ(encoder_.AddTask(out_.File("missing.mpg")), -1);
  EXPECT_EQ(encoder_.LastErrorMessage(), out_.File("missing.mpg") + ": No such file or directory");
  EXPECT_EQ(encoder_.TaskCount(), 0);
  const int index = encoder_.AddTask(Clip());
  EXPECT_FALSE(encoder_.AddInputFile(index, out_.File("missing.mpg")));
  TOutputOptions options;
  options.ExtOptions = "nosuchoption=1";
  // The unknown extra option is refused when the output is set, not during the run.
  EXPECT_FALSE(encoder_.SetOutputFile(index, out_.File("x.mp4"), &options));
  EXPECT_EQ(encoder_.LastErrorMessage(), "Unrecognized option 'nosuchoption'");
  // With no extension and no format given, no output format is found.
  EXPECT_FALSE(encoder_.SetOutputFile(index, out_.File("noextension")));
  EXPECT_EQ(encoder_.LastErrorMessage(), "Unable to find a suitable output format for '" + out_.File("noextension") + "'");
}

TEST_F(EncoderTest, InputRecordAndProbe) {
  void* seenContext = nullptr;
  // Runs during AddTask, before stream info is read. The sender is the task, not the encoder.
  encoder_.OnBeforeFindStreamInfo = [&](void* sender, void* context) {
    EXPECT_NE(sender, &encoder_) << "the sender is the task";
    seenContext = context;
  };
  TInputOptions options;
  options.FileFormat = "mpeg";
  const int index = encoder_.AddTask(Clip(), &options);
  ASSERT_GE(index, 0) << encoder_.LastErrorMessage();
  // A non-null context shows the hook ran inside AddTask.
  EXPECT_NE(seenContext, nullptr);
  TInputOptions wrongFormat;
  wrongFormat.FileFormat = "nosuchformat";
  // The input format is checked for each added input file.
  EXPECT_FALSE(encoder_.AddInputFile(index, Clip(), &wrongFormat));
  EXPECT_EQ(encoder_.LastErrorMessage(), "Unknown input format: \"nosuchformat\"");
}

TEST_F(EncoderTest, AudioHookSeesDecodedSamples) {
  std::atomic<int64_t> bytes{0};
  std::atomic<int> calls{0};
  int channels = 0, rate = 0;
  // bytes and calls are atomics. channels and rate are read only after the non-threaded
  // StartTask(0) has returned.
  encoder_.OnAudioHook = [&](void*, int task, int64_t, uint8_t* samples, int size, int sampleRate, int channelCount,
                             AVSampleFormat format) {
    EXPECT_EQ(task, 0);
    EXPECT_NE(samples, nullptr);
    // Samples reach the hook interleaved.
    EXPECT_FALSE(av_sample_fmt_is_planar(format));
    bytes += size;
    ++calls;
    channels = channelCount;
    rate = sampleRate;
  };
  const int index = encoder_.AddTask(Clip());
  TOutputOptions options;
  options.AudioCodec = "aac";
  options.DisableVideo = true;
  options.AudioHook = true;
  ASSERT_TRUE(encoder_.SetOutputFile(index, out_.File("hooked.m4a"), &options)) << encoder_.LastErrorMessage();
  encoder_.StartTask(0);
  // Samples come in more than ten blocks. The total below is 2 × 48000 × 2 = 192000 bytes, with 2
  // × 1152 × 2 = 4608 bytes of slack.
  EXPECT_GT(calls.load(), 10);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(channels, 1);
  // Two seconds of mono 16-bit samples, give or take a frame.
  EXPECT_NEAR(bytes.load(), 2 * 48000 * 2, 2 * 1152 * 2);
}

// An empty list gives only the final event, and ClearTasks afterwards does not throw.
TEST_F(EncoderTest, NoTasksEndAtOnce) {
  encoder_.StartTask(0);
  EXPECT_EQ(events_.TerminateOrder(), (std::vector<int>{-1}));
  EXPECT_TRUE(encoder_.AllDone());
  encoder_.ClearTasks();
}

// The rejected value passes SetOutputFile and fails only when the encoder is opened during the
// run.
TEST_F(EncoderTest, CodecRejectingAValueEndsTheTask) {
  const int index = encoder_.AddTask(Clip());
  TOutputOptions options;
  options.AudioCodec = "mp2";
  options.AudioBitrate = 7000;  // no MPEG audio layer II rate
  options.DisableVideo = true;
  ASSERT_TRUE(encoder_.SetOutputFile(index, out_.File("rejected.mp2"), &options)) << encoder_.LastErrorMessage();
  encoder_.StartTask(0);
  // The task event carries the failure and is followed by the final event.
  ASSERT_EQ(events_.TerminateOrder(), (std::vector<int>{0, -1}));
  EXPECT_TRUE(events_.Terminates[0].Exception);
  // rfind with position 0 checks that the message starts with this text, whatever follows.
  EXPECT_EQ(events_.Terminates[0].ExceptionMsg.rfind("Error while opening encoder for output stream #0.0 (Audio)", 0), 0u)
      << events_.Terminates[0].ExceptionMsg;
}
