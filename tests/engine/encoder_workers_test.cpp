// The encoder worker threads: the job queue on its own, and whole runs whose
// encoders work on threads of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "engine/CustomFFmpeg.h"
#include "engine/FFmpegException.h"
#include "support/MediaFixtures.h"
#include "engine/PacketWorker.h"
#include "engine/TaskFixture.h"
#include "support/TempFolder.h"
#include "media/MainThread.h"

namespace {

// A job making `count` packets whose pts is its number; odd jobs take a
// while, so that the worker lags behind the submitting loop.
TPacketWorker::TJob NumberedJob(int number, int count = 1) {
  return [number, count](std::vector<AVPacket*>& produced) {
    if (number % 2) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    for (int i = 0; i < count; ++i) {
      AVPacket* packet = av_packet_alloc();
      packet->pts = number;
      produced.push_back(packet);
    }
  };
}

std::vector<int64_t> TakeNumbers(std::vector<AVPacket*>& packets) {
  std::vector<int64_t> numbers;
  for (AVPacket*& packet : packets) {
    numbers.push_back(packet->pts);
    av_packet_free(&packet);
  }
  packets.clear();
  return numbers;
}

}  // namespace

TEST(PacketWorkerTest, PacketsComeBackInOrderAtFixedPoints) {
  TPacketWorker worker(3);
  std::vector<std::vector<int64_t>> handedBack;
  for (int job = 0; job < 7; ++job) {
    std::vector<AVPacket*> ready;
    worker.Submit(NumberedJob(job, job == 4 ? 2 : job == 5 ? 0 : 1), ready);
    handedBack.push_back(TakeNumbers(ready));
  }
  std::vector<AVPacket*> rest;
  worker.Finish(rest);
  // Submitting job n hands back job n - 3, whatever the worker's pace.
  const std::vector<std::vector<int64_t>> expected = {{}, {}, {}, {0}, {1}, {2}, {3}};
  EXPECT_EQ(handedBack, expected);
  EXPECT_EQ(TakeNumbers(rest), (std::vector<int64_t>{4, 4, 6}));
  // Finished, the worker takes jobs again.
  std::vector<AVPacket*> again;
  worker.Submit(NumberedJob(9), again);
  worker.Finish(again);
  EXPECT_EQ(TakeNumbers(again), (std::vector<int64_t>{9}));
}

TEST(PacketWorkerTest, AFailedJobEndsTheQueueWithItsMessage) {
  std::atomic<int> ranAfterFailure{0};
  TPacketWorker worker(2);
  std::vector<AVPacket*> ready;
  worker.Submit(NumberedJob(0), ready);
  worker.Submit([](std::vector<AVPacket*>& produced) {
    produced.push_back(av_packet_alloc());  // made before the failure: dropped with it
    throw FFmpegException("Audio encoding failed");
  }, ready);
  auto later = [&](std::vector<AVPacket*>&) { ++ranAfterFailure; };
  try {
    // Within a few jobs the failure comes through, from Submit or Finish.
    for (int i = 0; i < 4; ++i) worker.Submit(later, ready);
    worker.Finish(ready);
    FAIL() << "the failure was not raised";
  } catch (const FFmpegException& error) {
    EXPECT_STREQ(error.what(), "Audio encoding failed");
  }
  EXPECT_EQ(ranAfterFailure.load(), 0) << "nothing runs after a failed job";
  EXPECT_THROW(worker.Finish(ready), FFmpegException) << "the queue stays failed";
  EXPECT_LE(TakeNumbers(ready).size(), 1u) << "at most the job before the failure";
}

TEST(PacketWorkerTest, GoingAwayDropsWaitingJobsWithoutHanging) {
  std::atomic<int> ran{0};
  std::atomic<bool> running{false};
  std::atomic<bool> release{false};
  std::thread releaser;
  {
    TPacketWorker worker(8);
    std::vector<AVPacket*> ready;
    worker.Submit([&](std::vector<AVPacket*>& produced) {
      running = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      produced.push_back(av_packet_alloc());
      ++ran;
    }, ready);
    for (int i = 0; i < 5; ++i) worker.Submit([&](std::vector<AVPacket*>&) { ++ran; }, ready);
    while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      release = true;
    });
  }  // waits for the running job only
  releaser.join();
  EXPECT_EQ(ran.load(), 1);
}

// A job that needs the main thread (a log line delivered there) while the
// main thread waits for that job.
TEST(PacketWorkerTest, TheMainThreadServesJobsWhileItWaits) {
  ASSERT_TRUE(MainThread().IsMainThread());
  TPacketWorker worker(1);
  std::vector<AVPacket*> ready;
  bool ranOnMain = false;
  worker.Submit([&](std::vector<AVPacket*>& produced) {
    MainThread().RunSync([&] { ranOnMain = MainThread().IsMainThread(); });
    produced.push_back(av_packet_alloc());
  }, ready);
  worker.Finish(ready);
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(ready.size(), 1u);
  TakeNumbers(ready);
}

namespace {

constexpr int kMaxFiles = 20;

class EncoderWorkersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TTempFolder;
    ASSERT_TRUE(MakeClip(Clip(), 4.0, "320x240"));
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::string Clip() { return folder_->File("clip.mpg"); }
  std::string Out(const std::string& name) const { return out_.File(name); }

  static TTempFolder* folder_;
  TTempFolder out_;
};

TTempFolder* EncoderWorkersTest::folder_ = nullptr;

// Both encoders with threads and delays of their own: libx264 holds
// pictures back, the aac encoder frames the samples anew.
TOutputOptions H264Aac() {
  TOutputOptions options;
  options.VideoCodec = "libx264";
  options.AudioCodec = "aac";
  options.FrameSize = "160x120";
  options.AudioBitrate = 96000;
  return options;
}

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

}  // namespace

// A size limit (here never reached) keeps the encoders on the loop's thread:
// the workers must not change a byte, on the loop's own thread or another.
TEST_F(EncoderWorkersTest, OutputIsTheSameWithAndWithoutWorkers) {
  struct TCase {
    const char* Name;
    bool OwnThread;
    bool SizeLimit;
  };
  const TCase CASES[] = {{"inline.mp4", false, true}, {"main.mp4", false, false}, {"thread.mp4", true, false},
                         {"again.mp4", true, false}};
  for (const auto& c : CASES) {
    TCustomFFmpeg task(kMaxFiles);
    if (c.SizeLimit) task.ParseOption("fs", "1000000000000");
    std::string error;
    ASSERT_TRUE(SetUpTask(task, {Clip()}, Out(c.Name), H264Aac(), error)) << error;
    if (c.OwnThread) std::thread([&] { task.Run(); }).join();
    else task.Run();
    ASSERT_FALSE(task.ErrorFlag()) << c.Name << ": " << task.ErrorText();
    EXPECT_TRUE(task.Finished()) << c.Name;
  }
  const std::string reference = Contents(Out("inline.mp4"));
  ASSERT_FALSE(reference.empty());
  for (const auto& c : CASES) EXPECT_TRUE(Contents(Out(c.Name)) == reference) << c.Name << " differs";
  const TProbe probe = ProbeFile(Out("thread.mp4"), true);
  ASSERT_TRUE(probe.First(AVMEDIA_TYPE_VIDEO) && probe.First(AVMEDIA_TYPE_AUDIO));
  EXPECT_EQ(probe.First(AVMEDIA_TYPE_VIDEO)->DecodedFrames, 100);
  EXPECT_NEAR(probe.Duration, 4.0, 0.1);
}

// The resampler cannot start (an internal format it does not offer): the
// audio worker's first job fails, and the task ends with that message.
TEST_F(EncoderWorkersTest, AnAudioWorkerErrorEndsTheTaskWithItsMessage) {
  for (bool ownThread : {false, true}) {
    TCustomFFmpeg task(kMaxFiles);
    task.ParseOption("internal_sample_fmt", "u8p");
    std::string error;
    const std::string output = Out(ownThread ? "thread.mp4" : "main.mp4");
    ASSERT_TRUE(SetUpTask(task, {Clip()}, output, H264Aac(), error)) << error;
    if (ownThread) std::thread([&] { task.Run(); }).join();
    else task.Run();
    EXPECT_TRUE(task.ErrorFlag());
    EXPECT_EQ(task.ErrorText(), "Can not resample 1 channels @ 48000 Hz to 1 channels @ 48000 Hz");
    EXPECT_FALSE(task.Finished());
    EXPECT_TRUE(task.Ended());
  }
}

// A stop from another thread while the loop stands with both workers'
// queues full: the task ends, the file is complete up to where it stopped.
TEST_F(EncoderWorkersTest, StopDuringABusyPipeline) {
  TCustomFFmpeg task(kMaxFiles);
  task.ProgressInterval = 1;
  std::atomic<bool> reached{false};
  std::atomic<bool> stopAsked{false};
  task.OnProgress = [&](const TProgressInfo& info) {
    if (info.FileIndex < 0 || info.FrameNumber < 30 || reached.exchange(true)) return;
    while (!stopAsked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {Clip()}, Out("stopped.mkv"), H264Aac(), error)) << error;
  task.MarkStarting();
  std::thread runner([&] { task.Run(); });
  while (!reached && !task.WaitDone(1)) {
  }
  task.RequestStop();
  stopAsked = true;
  const bool ended = task.WaitDone(20000);
  runner.join();
  ASSERT_TRUE(ended) << "the stop did not end the task";
  EXPECT_FALSE(task.ErrorFlag()) << task.ErrorText();
  EXPECT_FALSE(task.Finished());
  const TProbe probe = ProbeFile(Out("stopped.mkv"), true);
  ASSERT_TRUE(probe.Opened);
  const TProbedStream* video = probe.First(AVMEDIA_TYPE_VIDEO);
  const TProbedStream* audio = probe.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(video && audio);
  EXPECT_GE(video->DecodedFrames, 30) << "the pictures queued at the stop were written";
  EXPECT_LT(video->DecodedFrames, 100);
  EXPECT_EQ(video->DecodeErrors, 0);
  EXPECT_GT(probe.Duration, 1.0) << "the trailer was written";
}
