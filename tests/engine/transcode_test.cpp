// Whole runs of a task on small generated inputs: stream set-up, the
// transcode loop, progress, stop, joins, and the errors on the way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <regex>
#include <thread>

#include "engine/CustomFFmpeg.h"
#include "engine/LogCapture.h"
#include "support/MediaFixtures.h"
#include "engine/TaskFixture.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Passed to the constructor of every task these tests build.
constexpr int kMaxFiles = 20;

// Input media are generated once per suite into the shared folder_, and the tests only read them.
// Each test gets its own out_ folder, so outputs from different tests never collide. Several tests
// depend on these inputs: the 3 s clip gives 75 frames at 25 fps, and the joined inputs add up to
// 1 + 2 + 1.5 = 4.5 s.
class TranscodeTest : public ::testing::Test {
 protected:
  // An ASSERT inside a static set-up only returns from this function. A failed MakeClip therefore
  // leaves the later inputs unmade, and the tests that read them fail when they open them.
  static void SetUpTestSuite() {
    folder_ = new TTempFolder;
    ASSERT_TRUE(MakeClip(Clip(), 3.0));
    ASSERT_TRUE(MakeClip(folder_->File("one.mpg"), 1.0));
    ASSERT_TRUE(MakeClip(folder_->File("two.mpg"), 2.0));
    ASSERT_TRUE(MakeClip(folder_->File("three.mpg"), 1.5));
    ASSERT_TRUE(MakeTone(folder_->File("tone.wav"), 2.0));
  }
  // Runs after the last test of the suite, so the inputs stay in place for every test until then.
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::string Clip() { return folder_->File("clip.mpg"); }
  static std::string In(const std::string& name) { return folder_->File(name); }
  // Not static, because it reads the per-test out_ member.
  std::string Out(const std::string& name) const { return out_.File(name); }

  static TTempFolder* folder_;
  TTempFolder out_;
};

TTempFolder* TranscodeTest::folder_ = nullptr;

// With the default empty size, FrameSize stays empty and the frame size is left unset. Neither the
// audio channels nor the sample rate is set here.
TOutputOptions Mpeg4Aac(const std::string& size = "") {
  TOutputOptions options;
  options.VideoCodec = "mpeg4";
  options.AudioCodec = "aac";
  options.FrameSize = size;
  options.AudioBitrate = 96000;
  return options;
}

}  // namespace

// The 3 s clip at 25 fps comes out as 75 frames. The durations in the reports are in microseconds,
// so 3 s is 3000000.
TEST_F(TranscodeTest, ConvertsAndReports) {
  TCustomFFmpeg task(kMaxFiles);
  std::vector<TProgressInfo> reports;
  task.OnProgress = [&](const TProgressInfo& info) { reports.push_back(info); };
  task.ProgressInterval = 1;  // every pass
  bool terminated = false;
  task.OnTerminate = [&] { terminated = true; };
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {Clip()}, Out("out.mp4"), Mpeg4Aac("160x120"), error)) << error;
  task.Run();
  EXPECT_FALSE(task.ErrorFlag()) << task.ErrorText();
  EXPECT_TRUE(task.Finished());
  EXPECT_TRUE(task.Ended());
  EXPECT_TRUE(terminated);

  const TProbe probe = ProbeFile(Out("out.mp4"), true);
  ASSERT_TRUE(probe.Opened);
  EXPECT_NE(probe.Format.find("mp4"), std::string::npos);
  const TProbedStream* video = probe.First(AVMEDIA_TYPE_VIDEO);
  const TProbedStream* audio = probe.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(video && audio);
  EXPECT_EQ(video->Codec, "mpeg4");
  EXPECT_EQ(video->Width, 160);
  EXPECT_EQ(video->Height, 120);
  EXPECT_EQ(video->DecodedFrames, 75);
  EXPECT_EQ(video->DecodeErrors, 0);
  EXPECT_EQ(audio->Codec, "aac");
  EXPECT_EQ(audio->SampleRate, 48000);
  // Mpeg4Aac sets no channel count, so the output keeps the clip's single channel.
  EXPECT_EQ(audio->Channels, 1);
  EXPECT_NEAR(probe.Duration, 3.0, 0.1);

  // At least one report comes during the run, and there is always the final report.
  ASSERT_GE(reports.size(), 2u);
  const TProgressInfo& last = reports.back();
  EXPECT_EQ(last.FileIndex, -1) << "the final report";
  EXPECT_EQ(last.FrameNumber, 75);
  EXPECT_NEAR(last.CurrentDuration, 3000000, 100000);
  EXPECT_NEAR(last.TotalDuration, 3000000, 100000);
  EXPECT_GT(last.TotalSize, 0);
  // Every report except the last one belongs to file 0. The first of them already has a frame
  // counted.
  for (size_t i = 0; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].FileIndex, 0);
    EXPECT_GE(reports[i].FrameNumber, 1) << "no report before the first frame";
  }
}

// libx264 marks its delayed last pictures with a negative quantizer.
TEST_F(TranscodeTest, ReportedQuantizerStaysInRangeToTheEnd) {
  // The range from -1 to 69 is checked on every report, including the last ones that are sent
  // after the delayed pictures come out.
  TCustomFFmpeg task(kMaxFiles);
  std::vector<TProgressInfo> reports;
  task.OnProgress = [&](const TProgressInfo& info) { reports.push_back(info); };
  task.ProgressInterval = 1;
  TOutputOptions options;
  options.VideoCodec = "libx264";
  options.FrameSize = "160x120";
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {Clip()}, Out("x264.mp4"), options, error)) << error;
  task.Run();
  ASSERT_FALSE(task.ErrorFlag()) << task.ErrorText();
  ASSERT_FALSE(reports.empty());
  for (const TProgressInfo& report : reports) {
    EXPECT_GE(report.Quality, -1.0f) << "frame " << report.FrameNumber;
    EXPECT_LE(report.Quality, 69.0f) << "frame " << report.FrameNumber;
  }
}

TEST_F(TranscodeTest, ReportWithQuantizerHistogramAndPsnr) {
  TLogCapture log(llVerbose);
  TCustomFFmpeg task(kMaxFiles);
  TOutputOptions options = Mpeg4Aac("160x120");
  // Extended options are given one per line, and the lines are separated by "\r\n".
  options.ExtOptions = "psnr=1\r\nqphist=1";
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {Clip()}, Out("psnr.mp4"), options, error)) << error;
  task.Run();
  ASSERT_FALSE(task.ErrorFlag()) << task.ErrorText();
  // The final report: the histogram's 32 digits, then the planes and all.
  const std::regex report(R"(frame=\s*75 fps=\s*\d+ q=[\d.]+ ([0-9A-F]{32})PSNR=Y:([\d.]+) U:([\d.]+) V:([\d.]+) \*:([\d.]+) size=)");
  std::smatch match;
  const std::string text = log.All();
  ASSERT_TRUE(std::regex_search(text, match, report)) << text;
  // A histogram of 32 zero digits would mean no picture's quantizer was counted.
  EXPECT_NE(match[1].str(), std::string(32, '0')) << "the pictures' quantizers are counted";
  // Groups 2 to 5 hold the Y, U, V and overall PSNR values. Each must lie between 20 and 99.
  for (int plane = 2; plane <= 5; ++plane) {
    EXPECT_GT(std::stod(match[plane].str()), 20.0) << match[0];
    EXPECT_LT(std::stod(match[plane].str()), 99.0) << match[0];
  }
}

// The limit is in microseconds: 1000000 is 1 s, which is 25 of the clip's frames. TotalDuration
// already reports this limit after set-up, not the clip's 3 s.
TEST_F(TranscodeTest, RecordingTimeLimitsTheOutput) {
  TCustomFFmpeg task(kMaxFiles);
  TProgressInfo last;
  task.OnProgress = [&](const TProgressInfo& info) { last = info; };
  TOutputOptions options = Mpeg4Aac();
  options.Duration = 1000000;
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {Clip()}, Out("short.avi"), options, error)) << error;
  EXPECT_EQ(task.TotalDuration(), 1000000);
  task.Run();
  ASSERT_FALSE(task.ErrorFlag()) << task.ErrorText();
  const TProbe probe = ProbeFile(Out("short.avi"), true);
  EXPECT_EQ(probe.First(AVMEDIA_TYPE_VIDEO)->DecodedFrames, 25);
  EXPECT_NEAR(probe.Duration, 1.0, 0.1);
  EXPECT_EQ(last.TotalDuration, 1000000);
}

// The stop is requested from inside the progress callback, once the first real report reaches
// frame 20. The reports++ == 0 test makes sure RequestStop is called only once. The counter is
// atomic because the callback runs on the worker thread.
TEST_F(TranscodeTest, StopHalfWayLeavesAPlayableFile) {
  TCustomFFmpeg task(kMaxFiles);
  std::atomic<int> reports{0};
  task.ProgressInterval = 1;
  task.OnProgress = [&](const TProgressInfo& info) {
    if (info.FileIndex >= 0 && info.FrameNumber >= 20 && reports++ == 0) task.RequestStop();
  };
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {Clip()}, Out("stopped.mkv"), Mpeg4Aac(), error)) << error;
  std::thread worker([&] { task.Run(); });
  worker.join();
  EXPECT_FALSE(task.ErrorFlag()) << task.ErrorText();
  EXPECT_FALSE(task.Finished()) << "a stopped task is not finished";
  const TProbe probe = ProbeFile(Out("stopped.mkv"), true);
  ASSERT_TRUE(probe.Opened);
  const TProbedStream* video = probe.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(video, nullptr);
  // At least 20 frames were written and fewer than all 75. The 0.7 s floor below fits that count,
  // since 20 frames at 25 fps last 0.8 s.
  EXPECT_GE(video->DecodedFrames, 20);
  EXPECT_LT(video->DecodedFrames, 75);
  EXPECT_EQ(video->DecodeErrors, 0);
  EXPECT_GT(probe.Duration, 0.7) << "the trailer was written";
}

TEST_F(TranscodeTest, PauseHoldsTheLoop) {
  TCustomFFmpeg task(kMaxFiles);
  task.ProgressInterval = 1;
  std::atomic<int> frames{0};
  task.OnProgress = [&](const TProgressInfo& info) { frames = info.FrameNumber; };
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {Clip()}, Out("paused.mp4"), Mpeg4Aac("160x120"), error)) << error;
  // Pausing before Run holds the loop before its first pass, so no frame can be reported during
  // the 300 ms sleep.
  task.SetPaused(true);
  std::thread worker([&] { task.Run(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A zero wait checks whether the task is done without blocking.
  EXPECT_FALSE(task.WaitDone(0)) << "paused before the first pass";
  EXPECT_EQ(frames.load(), 0);
  task.SetPaused(false);
  EXPECT_TRUE(task.WaitDone(20000));
  worker.join();
  EXPECT_TRUE(task.Finished());
  EXPECT_EQ(frames.load(), 75);
}

// In join mode the three inputs feed one output, one after another. The total duration is their
// sum: 1 + 2 + 1.5 s = 4500000 µs.
TEST_F(TranscodeTest, JoinedInputsContinueWithoutGaps) {
  TCustomFFmpeg task(kMaxFiles);
  TOutputOptions options = Mpeg4Aac("160x120");
  options.Join = true;
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {In("one.mpg"), In("two.mpg"), In("three.mpg")}, Out("joined.mp4"), options, error))
      << error;
  EXPECT_TRUE(task.JoinMode());
  EXPECT_NEAR(task.TotalDuration(), 4500000, 100000) << "the sum of the inputs";
  task.Run();
  ASSERT_FALSE(task.ErrorFlag()) << task.ErrorText();
  const TProbe probe = ProbeFile(Out("joined.mp4"), true);
  const TProbedStream* video = probe.First(AVMEDIA_TYPE_VIDEO);
  const TProbedStream* audio = probe.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(video && audio);
  int inputFrames = 0;
  for (const char* name : {"one.mpg", "two.mpg", "three.mpg"})
    inputFrames += ProbeFile(In(name), true).First(AVMEDIA_TYPE_VIDEO)->DecodedFrames;
  EXPECT_EQ(video->DecodedFrames, inputFrames);
  EXPECT_NEAR(probe.Duration, 4.5, 0.1);
  // Video: one frame after another, 1/25 s apart, in presentation order.
  std::vector<int64_t> pts = video->Pts;
  // Packets are stored in decode order, and B-frames can put them out of presentation order.
  // Sorting first lets neighbouring timestamps be compared.
  std::sort(pts.begin(), pts.end());
  // This is one 25 fps frame in the stream's own time base. For example, with a time base of
  // 1/12800 the step is 512. A gap or an overlap at a join point breaks this equal spacing.
  const int64_t step = av_rescale_q(1, {1, 25}, video->TimeBase);
  for (size_t i = 1; i < pts.size(); ++i) ASSERT_EQ(pts[i] - pts[i - 1], step) << "at frame " << i;
  // Audio: each packet starts where the one before ended, within a frame.
  for (size_t i = 1; i < audio->Pts.size(); ++i) {
    // Each gap is measured in the audio stream's time base. If that base were 1/48000, the 1024
    // limit would equal one AAC frame of samples.
    const int64_t gap = audio->Pts[i] - (audio->Pts[i - 1] + audio->Durations[i - 1]);
    ASSERT_LE(std::llabs(gap), 1024) << "at packet " << i;
  }
}

// VideoCodec is set to mpeg4, but the wav input has no picture, so no video stream is made.
TEST_F(TranscodeTest, AudioOnlyInputGetsNoVideoStream) {
  TCustomFFmpeg task(kMaxFiles);
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {In("tone.wav")}, Out("tone.mp4"), Mpeg4Aac(), error)) << error;
  task.Run();
  ASSERT_FALSE(task.ErrorFlag()) << task.ErrorText();
  const TProbe probe = ProbeFile(Out("tone.mp4"));
  EXPECT_EQ(probe.Count(AVMEDIA_TYPE_VIDEO), 0);
  EXPECT_EQ(probe.Count(AVMEDIA_TYPE_AUDIO), 1);
}

// mp2 cannot encode at 22000 Hz. The warning is logged during set-up, before Run, and the output
// uses 22050.
TEST_F(TranscodeTest, ClosestSupportedSampleRate) {
  TLogCapture log;
  TCustomFFmpeg task(kMaxFiles);
  TOutputOptions options;
  options.AudioCodec = "mp2";
  options.AudioSampleRate = 22000;
  options.DisableVideo = true;
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {Clip()}, Out("rate.mp2"), options, error)) << error;
  EXPECT_TRUE(log.Has(llWarning, "Requested sampling rate unsupported using closest supported (22050)"));
  task.Run();
  ASSERT_FALSE(task.ErrorFlag()) << task.ErrorText();
  EXPECT_EQ(ProbeFile(Out("rate.mp2")).First(AVMEDIA_TYPE_AUDIO)->SampleRate, 22050);
}

// Stream copy keeps the input's codecs and all 75 frames, and nothing is decoded or encoded.
TEST_F(TranscodeTest, StreamCopy) {
  TLogCapture log(llWarning);
  TCustomFFmpeg task(kMaxFiles);
  TOutputOptions options;
  options.VideoCodec = "copy";
  options.AudioCodec = "copy";
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {Clip()}, Out("copy.mkv"), options, error)) << error;
  task.Run();
  ASSERT_FALSE(task.ErrorFlag()) << task.ErrorText() << log.All();
  const TProbe probe = ProbeFile(Out("copy.mkv"), true);
  EXPECT_EQ(probe.First(AVMEDIA_TYPE_VIDEO)->Codec, "mpeg2video");
  EXPECT_EQ(probe.First(AVMEDIA_TYPE_AUDIO)->Codec, "mp2");
  EXPECT_EQ(probe.First(AVMEDIA_TYPE_VIDEO)->DecodedFrames, 75);
}

// The output rate of 50 fps is twice the input's 25, so each picture appears about twice: 3 s × 50
// = 150 frames, within 2.
TEST_F(TranscodeTest, ConstantRateOutputDuplicatesFrames) {
  TCustomFFmpeg task(kMaxFiles);
  TProgressInfo last;
  task.OnProgress = [&](const TProgressInfo& info) { last = info; };
  TOutputOptions options = Mpeg4Aac("160x120");
  options.FrameRate = "50";
  options.DisableAudio = true;
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {Clip()}, Out("fifty.avi"), options, error)) << error;
  task.Run();
  ASSERT_FALSE(task.ErrorFlag()) << task.ErrorText();
  const TProbe probe = ProbeFile(Out("fifty.avi"), true);
  EXPECT_NEAR(probe.First(AVMEDIA_TYPE_VIDEO)->DecodedFrames, 150, 2);
  EXPECT_NEAR(last.FrameNumber, 150, 2);
}

// The hflip filter and the deinterlacer both run. Neither may drop a frame or change the frame
// size that was asked for.
TEST_F(TranscodeTest, FiltersAndDeinterlacing) {
  TCustomFFmpeg task(kMaxFiles);
  TOutputOptions options = Mpeg4Aac("200x150");
  options.VideoFilters = "hflip";
  options.ExtOptions = "deinterlace=1";
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {Clip()}, Out("filtered.mp4"), options, error)) << error;
  task.Run();
  ASSERT_FALSE(task.ErrorFlag()) << task.ErrorText();
  const TProbe probe = ProbeFile(Out("filtered.mp4"), true);
  EXPECT_EQ(probe.First(AVMEDIA_TYPE_VIDEO)->Width, 200);
  EXPECT_EQ(probe.First(AVMEDIA_TYPE_VIDEO)->DecodedFrames, 75) << "the deinterlacer passes every picture on";
}

// Each case fails during set-up, and the task is left with no output registered.
TEST_F(TranscodeTest, OutputErrors) {
  struct TCase {
    std::string Output;
    std::string Expected;
  };
  const std::string existing = Out("existing.mp4");
  // The temporary stream is flushed and closed at the end of this statement, so the file holds its
  // text before the cases run.
  std::ofstream(existing) << "keep me";
  const TCase CASES[] = {
      {Out("noextension"), "Unable to find a suitable output format for '" + Out("noextension") + "'"},
      {existing, "File '" + existing + "' already exists"},
      {Out("missing/folder/out.mp4"), Out("missing/folder/out.mp4") + ": No such file or directory"},
  };
  for (const auto& c : CASES) {
    TCustomFFmpeg task(kMaxFiles);
    std::string error;
    EXPECT_FALSE(SetUpTask(task, {Clip()}, c.Output, Mpeg4Aac(), error));
    EXPECT_EQ(error, c.Expected);
    EXPECT_EQ(task.OutputCount(), 0);
  }
  // The task had no OverwriteOutput, so the file set up beforehand still holds its original line.
  std::ifstream kept(existing);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "keep me") << "an existing file is never written";
}

// With OverwriteOutput set, set-up may replace the 3-byte file. A probe that opens it shows real
// media took its place.
TEST_F(TranscodeTest, OverwriteOnlyWhenAllowed) {
  const std::string target = Out("again.mp4");
  std::ofstream(target) << "old";
  TCustomFFmpeg task(kMaxFiles);
  task.OverwriteOutput = true;
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {Clip()}, target, Mpeg4Aac("160x120"), error)) << error;
  task.Run();
  EXPECT_FALSE(task.ErrorFlag());
  EXPECT_TRUE(ProbeFile(target).Opened);
}

TEST_F(TranscodeTest, InputErrors) {
  TCustomFFmpeg task(kMaxFiles);
  // The error text is the path followed by the system's message.
  EXPECT_FALSE(task.OpenInput(In("nothing.mpg")));
  EXPECT_EQ(task.LastError(), In("nothing.mpg") + ": No such file or directory");
  const std::string garbage = out_.File("garbage.mpg");
  // 5000 bytes of 'x' match no input format. After both failures no input is counted.
  std::ofstream(garbage) << std::string(5000, 'x');
  EXPECT_FALSE(task.OpenInput(garbage));
  EXPECT_EQ(task.InputCount(), 0);
}

// Run checks first for outputs and then for inputs, and it ends with an error text when either is
// missing.
TEST_F(TranscodeTest, TaskWithoutOutputOrInput) {
  TCustomFFmpeg noOutput(kMaxFiles);
  ASSERT_TRUE(noOutput.OpenInput(Clip()));
  noOutput.Run();
  EXPECT_TRUE(noOutput.ErrorFlag());
  EXPECT_EQ(noOutput.ErrorText(), "At least one output file must be specified");

  TCustomFFmpeg noInput(kMaxFiles);
  // OpenOutput still creates the file and returns 1 when no input is open. The Run below removes
  // that file again when it fails.
  ASSERT_EQ(noInput.OpenOutput(Out("lonely.mp4"), false), 1) << "without inputs the format's streams are made";
  noInput.Run();
  EXPECT_EQ(noInput.ErrorText(), "At least one input file must be specified");
  EXPECT_FALSE(fs::exists(Out("lonely.mp4"))) << "the empty file the task made is gone again";
}

// The second call brings no inputs. It adds a second output to a task already in join mode, and
// join mode allows only one output.
TEST_F(TranscodeTest, SecondOutputAfterJoin) {
  TCustomFFmpeg task(kMaxFiles);
  TOutputOptions options = Mpeg4Aac();
  options.Join = true;
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {In("one.mpg"), In("two.mpg")}, Out("first.mp4"), options, error)) << error;
  EXPECT_FALSE(SetUpTask(task, {}, Out("second.mp4"), options, error));
  EXPECT_EQ(error, "Cannot join more than one output file.");
}

// Each "newvideo" or "newaudio" line adds a further stream. That stream uses the codec named on
// the line just before it, and it comes after the streams made from the main options. libx264
// shows up as h264 when probed.
TEST_F(TranscodeTest, NewStreamLinesTakeTheBlockCodecs) {
  TCustomFFmpeg task(kMaxFiles);
  TOutputOptions options;
  options.VideoCodec = "mpeg4";
  options.AudioCodec = "aac";
  options.FrameSize = "160x120";
  options.ExtOptions = "vcodec=libx264\r\nnewvideo\r\nacodec=mp2\r\nnewaudio";
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {Clip()}, Out("two.mkv"), options, error)) << error;
  task.Run();
  ASSERT_FALSE(task.ErrorFlag()) << task.ErrorText();
  const TProbe probe = ProbeFile(Out("two.mkv"));
  std::vector<std::string> codecs;
  for (const auto& stream : probe.Streams) codecs.push_back(stream.Codec);
  EXPECT_EQ(codecs, (std::vector<std::string>{"mpeg4", "aac", "h264", "mp2"}));
}

TEST_F(TranscodeTest, CopiedVideoRefusesPreviews) {
  // previewFlags_ is set in the constructor, before set-up, because a local subclass is the only
  // way to reach it. With copied video, Run then fails with the message checked below.
  struct TPreviewTask : TCustomFFmpeg {
    TPreviewTask() : TCustomFFmpeg(kMaxFiles) { previewFlags_ = 1; }
  } task;
  TOutputOptions options;
  options.VideoCodec = "copy";
  options.DisableAudio = true;
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {Clip()}, Out("preview.mkv"), options, error)) << error;
  task.Run();
  EXPECT_TRUE(task.ErrorFlag());
  EXPECT_EQ(task.ErrorText(), "-vcodec copy and PostHooks are incompatible (frames are not decoded)");
}

TEST_F(TranscodeTest, FullDiskEndsTheTaskWithItsMessage) {
  // In a child process, so that the file size limit binds only there.
  const std::string target = Out("full.mkv");
  // After the fork the child runs a whole task with its own file size limit. The parent only reads
  // the child's exit status.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With SIGXFSZ ignored, a write past the limit fails with "File too large" instead of killing
    // the process.
    signal(SIGXFSZ, SIG_IGN);
    // The limit is 64 KiB. At 8 Mbit/s the 3 s clip needs about 3 MB, so the writes hit the limit
    // early.
    rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    TCustomFFmpeg task(kMaxFiles);
    std::string error;
    TOutputOptions options;
    options.VideoCodec = "mpeg2video";
    options.VideoBitrate = 8000000;
    // _exit skips the test framework's exit handlers in the child. Status 2 means set-up failed, 1
    // means the wrong error, and 0 means the expected error.
    if (!SetUpTask(task, {Clip()}, target, options, error)) _exit(2);
    task.Run();
    const bool reported = task.ErrorFlag() && task.ErrorText() == target + ": File too large";
    if (!reported) fprintf(stderr, "error flag %d, text: %s\n", task.ErrorFlag(), task.ErrorText().c_str());
    _exit(reported ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the child crashed";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(TranscodeTest, AudioSyncFillsALateStart) {
  // The audio starts half a second after the picture.
  const std::string late = Out("late.mkv");
  // The video lasts 2 s. The 1.5 s tone is shifted by 0.5 s, so its end also lines up with 2 s.
  ASSERT_TRUE(RunFFmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -itsoffset 0.5 -f lavfi -i "
                        "sine=sample_rate=48000:duration=1.5 -c:v mpeg4 -c:a pcm_s16le \"" + late + "\""));
  TLogCapture log(llVerbose);
  TCustomFFmpeg task(kMaxFiles);
  TOutputOptions options;
  options.AudioCodec = "pcm_s16le";
  options.DisableVideo = true;
  // With AudioSync set, the missing first 0.5 s is filled: 0.5 × 48000 = 24000 samples of silence,
  // which makes the output 2.0 s long.
  options.AudioSync = 1;
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {late}, Out("synced.wav"), options, error)) << error;
  task.Run();
  ASSERT_FALSE(task.ErrorFlag()) << task.ErrorText();
  EXPECT_TRUE(log.Has(llVerbose, "adding 24000 audio samples of silence")) << log.All();
  EXPECT_NEAR(ProbeFile(Out("synced.wav")).Duration, 2.0, 0.05);
}

TEST_F(TranscodeTest, VolumeScalesSixteenBitSamples) {
  TCustomFFmpeg task(kMaxFiles);
  TOutputOptions options;
  options.AudioCodec = "pcm_s16le";
  // A volume of 100 scales each sample by 100/256, rounded. For example, 1000 becomes (100000 +
  // 128) >> 8 = 391.
  options.AudioVolume = 100;
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {In("tone.wav")}, Out("quiet.wav"), options, error)) << error;
  task.Run();
  ASSERT_FALSE(task.ErrorFlag()) << task.ErrorText();
  auto samples = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(file), {});
    // The offset skips the 4-byte "data" tag and its 4-byte size to reach the first sample. Both
    // files are read with this same layout.
    const size_t data = bytes.find("data") + 8;
    std::vector<int16_t> values((bytes.size() - data) / 2);
    memcpy(values.data(), bytes.data() + data, values.size() * 2);
    return values;
  };
  const std::vector<int16_t> before = samples(In("tone.wav"));
  const std::vector<int16_t> after = samples(Out("quiet.wav"));
  ASSERT_EQ(before.size(), after.size());
  int16_t peak = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    ASSERT_EQ(after[i], static_cast<int16_t>((before[i] * 100 + 128) >> 8)) << "sample " << i;
    peak = std::max(peak, before[i]);
  }
  // A silent input would pass the comparison above trivially, so its peak must show a real tone.
  EXPECT_GT(peak, 1000) << "the tone is there to scale";
}

TEST_F(TranscodeTest, VideoStatisticsFile) {
  const std::string stats = Out("stats.log");
  TCustomFFmpeg task(kMaxFiles);
  TOutputOptions options = Mpeg4Aac("160x120");
  options.ExtOptions = "vstats_file=" + stats;
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {Clip()}, Out("stats.mp4"), options, error)) << error;
  task.Run();
  ASSERT_FALSE(task.ErrorFlag()) << task.ErrorText();
  std::ifstream file(stats);
  std::string line;
  int lines = 0;
  while (std::getline(file, line)) {
    ++lines;
    // rfind with a start of 0 checks that the line starts with "frame= ".
    EXPECT_EQ(line.rfind("frame= ", 0), 0u) << line;
    EXPECT_NE(line.find(" type= "), std::string::npos) << line;
  }
  // One line per coded picture means 75 lines, one for each frame of the clip.
  EXPECT_EQ(lines, 75) << "one line per coded picture";
}
