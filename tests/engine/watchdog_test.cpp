// The I/O watchdog and the stop test: blocking reads of a slow source give
// up after the time-out, on a cancel, or when the task is stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "engine/CustomFFmpeg.h"
#include "engine/LogCapture.h"
#include "support/MediaFixtures.h"
#include "engine/TaskFixture.h"
#include "support/TempFolder.h"
#include "media/Interrupt.h"
#include "media/MediaOpen.h"

namespace {

// Stalling starts once armed (the opening probe reads the start and the end
// of a program stream first).
std::atomic<bool> stallArmed{true};

// Serves a file's first bytes, then stalls like a network source that has
// gone quiet, until the reader's interrupt check says to give up.
class TStallingStream : public TAddressStream {
 public:
  // bytes_ holds the whole file; stallAt_ is the byte offset at which an armed stream stops
  // handing out data.
  TStallingStream(std::string bytes, size_t stallAt) : bytes_(std::move(bytes)), stallAt_(stallAt) {}
  int Read(uint8_t* buffer, int size) override {
    // While disarmed the stream is a plain reader: count is what remains from position_ to the
    // end, capped at size, and 0 means end of data.
    if (!stallArmed) {
      const size_t count = std::min<size_t>(size, bytes_.size() - std::min(position_, bytes_.size()));
      if (count == 0) return 0;
      std::copy_n(bytes_.data() + position_, count, buffer);
      position_ += count;
      return static_cast<int>(count);
    }
    // Armed and at the stall point, the read polls the dispatcher for the calling thread every 5
    // ms and returns only once it answers true. So this read is ended by the task's time-out,
    // cancel or stop, and AVERROR_EXIT tells the library that it was abandoned.
    if (position_ >= stallAt_) {
      while (!InterruptDispatcher(nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return AVERROR_EXIT;
    }
    // Armed but short of the stall point, the read hands out at most the bytes left before
    // stallAt_. For example, with stallAt_ 1000, position_ 900 and size 4096 it returns 100, and
    // the next read blocks.
    const size_t count = std::min<size_t>(size, stallAt_ - position_);
    std::copy_n(bytes_.data() + position_, count, buffer);
    position_ += count;
    return static_cast<int>(count);
  }
  int Write(const uint8_t*, int) override { return AVERROR(EPERM); }
  // AVSEEK_SIZE reports the full file size even while armed, so the demuxer sees the whole length;
  // other seeks move position_ from the start, the current position or the end.
  int64_t Seek(int64_t offset, int whence) override {
    if (whence == AVSEEK_SIZE) return static_cast<int64_t>(bytes_.size());
    const int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(position_) : whence == SEEK_END ? bytes_.size() : 0;
    position_ = static_cast<size_t>(base + offset);
    return static_cast<int64_t>(position_);
  }
  int Close() override { return 0; }

 private:
  std::string bytes_;
  size_t stallAt_;
  size_t position_ = 0;
};

class TStallingProtocol : public TAddressProtocol {
 public:
  std::string Prefix() const override { return "stalling:"; }
  int Open(const std::string& address, TAddressOpenMode, std::unique_ptr<TAddressStream>& stream,
           std::string&) override {
    // "stalling:<bytes>:<file>"
    const std::string rest = address.substr(Prefix().size());
    // Splits the rest at the first colon: the number before it is the stall offset, and everything
    // after it is the path, read whole into memory. For example, stalling:0:<path> stalls at the
    // very first read.
    const size_t colon = rest.find(':');
    std::ifstream file(rest.substr(colon + 1), std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(file), {});
    stream = std::make_unique<TStallingStream>(std::move(bytes), std::stoul(rest.substr(0, colon)));
    return 0;
  }
};

class WatchdogTest : public ::testing::Test {
 protected:
  // Registers the protocol once for the whole suite and makes a 12-second clip in a shared folder;
  // TearDownTestSuite unregisters the protocol and deletes the folder.
  static void SetUpTestSuite() {
    RegisterAddressProtocol(std::make_shared<TStallingProtocol>());
    folder_ = new TTempFolder;
    ASSERT_TRUE(MakeClip(folder_->File("clip.mpg"), 12.0));
  }
  static void TearDownTestSuite() {
    UnregisterAddressProtocol("stalling:");
    delete folder_;
  }
  // Builds the address of the shared clip with the stall at byte at.
  static std::string Stalling(size_t at) { return "stalling:" + std::to_string(at) + ":" + folder_->File("clip.mpg"); }
  static TTempFolder* folder_;
};

TTempFolder* WatchdogTest::folder_ = nullptr;

}  // namespace

TEST_F(WatchdogTest, BlockingOpenTimesOut) {
  TLogCapture log(llInfo);
  // With the stream stalling at byte 0 and IOTimeout set to 300, the open must fail well within 20
  // seconds and log the time-out. The dispatcher polling in Read is what lets the watchdog break
  // in.
  TCustomFFmpeg task(20);
  task.IOTimeout = 300;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(task.OpenInput(Stalling(0)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(log.Has(llInfo, "connecting/reading/writing timeout")) << log.All();
}

TEST_F(WatchdogTest, CanceledOpen) {
  TLogCapture log(llInfo);
  TCustomFFmpeg task(20);
  task.IOTimeout = 0;  // no time-out: only the cancel ends the wait
  // The cancel comes from another thread after 300 ms; the open on this thread must then fail and
  // log the cancel.
  std::thread canceler([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    task.CancelWatchdog();
  });
  EXPECT_FALSE(task.OpenInput(Stalling(0)));
  canceler.join();
  EXPECT_TRUE(log.Has(llInfo, "connecting/reading/writing canceled")) << log.All();
}

TEST_F(WatchdogTest, StopEndsABlockedReadAndKeepsTheFile) {
  TTempFolder out;
  TCustomFFmpeg task(20);
  TOutputOptions options;
  options.VideoCodec = "mpeg4";
  options.AudioCodec = "aac";
  std::string error;
  // The source stalls after about two thirds of it.
  const size_t size = static_cast<size_t>(std::ifstream(folder_->File("clip.mpg"), std::ios::ate).tellg());
  // The stream is disarmed during SetUpTask so that its probing can read the whole file, and armed
  // again before Run, so the transcode blocks at two thirds of the file.
  stallArmed = false;
  ASSERT_TRUE(SetUpTask(task, {Stalling(size * 2 / 3)}, out.File("stalled.mkv"), options, error)) << error;
  stallArmed = true;
  std::thread worker([&] { task.Run(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // After 1.5 s the task must still be running, that is, blocked in the stalled read.
  EXPECT_TRUE(task.Running()) << "still waiting for the source";
  // The stop must break the blocked read. The task ends without an error and not as finished, yet
  // the output holds a valid file with between 100 and 300 video frames and no decode errors.
  task.RequestStop();
  EXPECT_TRUE(task.WaitDone(10000));
  worker.join();
  EXPECT_FALSE(task.ErrorFlag()) << task.ErrorText();
  EXPECT_FALSE(task.Finished());
  const TProbe probe = ProbeFile(out.File("stalled.mkv"), true);
  ASSERT_TRUE(probe.Opened);
  EXPECT_GT(probe.First(AVMEDIA_TYPE_VIDEO)->DecodedFrames, 100);
  EXPECT_LT(probe.First(AVMEDIA_TYPE_VIDEO)->DecodedFrames, 300);
  EXPECT_EQ(probe.First(AVMEDIA_TYPE_VIDEO)->DecodeErrors, 0);
}
