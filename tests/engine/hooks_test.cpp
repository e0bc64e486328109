// Video hooks, preview bitmaps and the previewer: pictures handed out as
// bitmaps on the task's thread and edits taken back into the output.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/FFEncode.h"
#include "engine/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/TempFolder.h"
#include "media/Bitmap.h"
#include "media/MainThread.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

// The first decoded picture of a file, as 8-bit luma rows.
std::vector<std::vector<uint8_t>> FirstPictureLuma(const std::string& path) {
  // Returns the rows empty when the file cannot be opened or no picture decodes. Callers check the
  // row count before reading pixels.
  std::vector<std::vector<uint8_t>> rows;
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return rows;
  avformat_find_stream_info(ctx, nullptr);
  // Only packets of this best video stream are sent to the decoder. Packets of other streams are
  // read and released unused.
  const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = avcodec_find_decoder(ctx->streams[index]->codecpar->codec_id);
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(decoder, ctx->streams[index]->codecpar);
  avcodec_open2(decoder, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool got = false;
  // Stops at the first picture the decoder hands back. A send that fails leaves got false and the
  // loop moves on to the next packet.
  while (!got && av_read_frame(ctx, packet) >= 0) {
    if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0)
      got = avcodec_receive_frame(decoder, frame) >= 0;
    av_packet_unref(packet);
  }
  // A decoder can hold pictures back until its input ends. Sending nullptr starts draining, so a
  // clip that ends before any picture came out still yields its first one.
  if (!got) {
    avcodec_send_packet(decoder, nullptr);
    got = avcodec_receive_frame(decoder, frame) >= 0;
  }
  // Each row copies width bytes starting at y * linesize, which drops the padding at the end of
  // each line. For example, a 160x120 output gives 120 rows of 160 luma bytes.
  if (got)
    for (int y = 0; y < frame->height; ++y)
      rows.emplace_back(frame->data[0] + y * frame->linesize[0], frame->data[0] + y * frame->linesize[0] + frame->width);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&ctx);
  return rows;
}

// Mean luma of a rectangle.
double MeanLuma(const std::vector<std::vector<uint8_t>>& rows, int x0, int y0, int width, int height) {
  // Sums the rectangle and divides by width * height, so a 16x16 block divides by 256. Nothing
  // checks bounds: the rectangle must lie inside the rows given.
  double sum = 0;
  for (int y = y0; y < y0 + height; ++y)
    for (int x = x0; x < x0 + width; ++x) sum += rows[y][x];
  return sum / (width * height);
}

// Paints a white block into the top-left corner of a 24-bit bitmap.
void PaintCorner(TBitmap& bitmap) {
  // 40 * 3 bytes is 40 pixels at 3 bytes each, so the block is 40x40 only on a 24-bit bitmap. A
  // 32-bit bitmap would get 30 pixels per row.
  for (int y = 0; y < 40; ++y) std::fill_n(bitmap.Row(y), 40 * 3, 255);
}

// The black source clip is made once for the whole suite. Each test gets its own output folder and
// its own encoder.
class HooksTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // folder_ lives from SetUpTestSuite to TearDownTestSuite, and every test reads Black() from
    // it.
    folder_ = new TTempFolder;
    // A black picture, so that painted blocks stand out.
    ASSERT_TRUE(RunFFmpeg("-f lavfi -i color=c=black:size=320x240:rate=25:duration=2 -c:v mpeg2video \"" +
                          folder_->File("black.mpg") + "\""));
  }
  static void TearDownTestSuite() { delete folder_; }
  static std::string Black() { return folder_->File("black.mpg"); }

  // One task from the black clip to out, with the record given.
  void Convert(const std::string& out, TOutputOptions options, int threads = 0) {
    // Convert handles one task per call. It waits for the final terminate event, so the encoder is
    // idle when it returns.
    const int index = encoder_.AddTask(Black());
    ASSERT_GE(index, 0) << encoder_.LastErrorMessage();
    if (options.VideoCodec.empty()) options.VideoCodec = "mpeg4";
    // This overwrites any ExtOptions the caller set. Quantiser scale 2 keeps coding fine, so the
    // luma checks on painted blocks are not blurred by coarse quantisation.
    options.ExtOptions = "qscale=2";
    ASSERT_TRUE(encoder_.SetOutputFile(index, out_.File(out), &options)) << encoder_.LastErrorMessage();
    std::atomic<bool> done{false};
    // Task events carry TaskIndex >= 0 and must report no exception. The event with a negative
    // index ends the wait.
    encoder_.OnTerminate = [&](void*, const TTerminateInfo info) {
      if (info.TaskIndex >= 0) {
        EXPECT_FALSE(info.Exception) << info.ExceptionMsg;
      } else {
        done = true;
      }
    };
    encoder_.StartTask(threads);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Pumps events posted to the main thread while polling every 2 ms, for at most 60 seconds.
    // Handlers run through ProcessPending here.
    while (!done && std::chrono::steady_clock::now() < deadline) {
      MainThread().ProcessPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Fails the test when the final terminate event did not come within the deadline.
    ASSERT_TRUE(done);
  }

  // This pointer is shared by all tests of the suite and owned through SetUpTestSuite and
  // TearDownTestSuite.
  static TTempFolder* folder_;
  // out_ is the per-test folder that the converted files go to.
  TTempFolder out_;
  // encoder_ is a fresh encoder per test, so handlers set by one test do not carry over to
  // another.
  TFFEncoder encoder_;
};

TTempFolder* HooksTest::folder_ = nullptr;

}  // namespace

// The input hook sees the picture at the source size of 320x240, before scaling to 160x120. The
// 40x40 painted corner therefore ends up about 20x20.
TEST_F(HooksTest, InputHookEditsReachTheOutput) {
  int calls = 0;
  int lastFrame = 0;
  encoder_.OnVideoInputHook = [&](void*, PHookInfo info) {
    ++calls;
    EXPECT_EQ(info->TaskIndex, 0);
    EXPECT_TRUE(info->Update);
    EXPECT_FALSE(info->StopHook);
    EXPECT_EQ(info->Bitmap->Width(), 320);
    EXPECT_EQ(info->Bitmap->Height(), 240);
    EXPECT_EQ(info->Bitmap->BitsPixel(), 24);
    // Frame numbers must rise strictly from one call to the next.
    EXPECT_GT(info->FrameNumber, lastFrame);
    lastFrame = info->FrameNumber;
    PaintCorner(*info->Bitmap);
  };
  TOutputOptions options;
  options.VideoInputHook = true;
  options.FrameSize = "160x120";
  Convert("painted.mp4", options);
  // The clip lasts 2 seconds at 25 pictures a second, which gives 50 hook calls.
  EXPECT_EQ(calls, 50);
  const auto luma = FirstPictureLuma(out_.File("painted.mp4"));
  ASSERT_EQ(luma.size(), 120u);
  // The 16x16 block at (2,2) lies inside the scaled 20x20 corner. The 40x40 block at (60,60) lies
  // well outside it.
  EXPECT_GT(MeanLuma(luma, 2, 2, 16, 16), 200) << "the painted corner, scaled to half";
  EXPECT_LT(MeanLuma(luma, 60, 60, 40, 40), 30) << "the rest stays black";
}

TEST_F(HooksTest, UpdateFalseLeavesThePicture) {
  encoder_.OnVideoInputHook = [&](void*, PHookInfo info) {
    PaintCorner(*info->Bitmap);
    // With Update cleared, the paint done just above is dropped and the output keeps the decoded
    // picture.
    info->Update = false;
  };
  TOutputOptions options;
  options.VideoInputHook = true;
  Convert("untouched.mp4", options);
  EXPECT_LT(MeanLuma(FirstPictureLuma(out_.File("untouched.mp4")), 0, 0, 40, 40), 30);
}

TEST_F(HooksTest, StopHookDetaches) {
  int calls = 0;
  encoder_.OnVideoOutputHook = [&](void*, PHookInfo info) {
    // Setting StopHook on the fifth call detaches the hook, so no sixth call follows.
    if (++calls == 5) info->StopHook = true;
  };
  TOutputOptions options;
  options.VideoOutputHook = true;
  Convert("stopped.mp4", options);
  EXPECT_EQ(calls, 5);
}

// The output hook gets the bitmap at the encoder's size after scaling, with the depth that
// HookBitmapBits asks for.
TEST_F(HooksTest, OutputHookSeesTheEncodersSizeAndDepth) {
  int width = 0, height = 0, bits = 0;
  encoder_.OnVideoOutputHook = [&](void*, PHookInfo info) {
    width = info->Bitmap->Width();
    height = info->Bitmap->Height();
    bits = info->Bitmap->BitsPixel();
    // 20 * 4 bytes is 20 pixels of a 32-bit row. The check below reads a 14x14 block inside that
    // 20x20 corner.
    for (int y = 0; y < 20; ++y) std::fill_n(info->Bitmap->Row(y), 20 * 4, 255);
  };
  TOutputOptions options;
  options.VideoOutputHook = true;
  options.FrameSize = "176x144";
  options.HookBitmapBits = 32;
  Convert("output-hook.mp4", options, 1);
  EXPECT_EQ(width, 176);
  EXPECT_EQ(height, 144);
  EXPECT_EQ(bits, 32);
  EXPECT_GT(MeanLuma(FirstPictureLuma(out_.File("output-hook.mp4")), 2, 2, 14, 14), 200);
}

// A throwing handler is logged with its message at error level. The picture it painted is not
// taken back, and later pictures still reach the handler.
TEST_F(HooksTest, FailingHandlerIsLoggedAndSkipped) {
  TLogCapture log(llError);
  int calls = 0;
  encoder_.OnVideoInputHook = [&](void*, PHookInfo info) {
    ++calls;
    PaintCorner(*info->Bitmap);
    throw std::runtime_error("boom");
  };
  TOutputOptions options;
  options.VideoInputHook = true;
  Convert("failing.mp4", options);
  EXPECT_EQ(calls, 50) << "the hook stays attached";
  EXPECT_TRUE(log.Has(llError, "Error occurs VideoHook event: boom"));
  EXPECT_LT(MeanLuma(FirstPictureLuma(out_.File("failing.mp4")), 0, 0, 40, 40), 30) << "that picture is not updated";
}

TEST_F(HooksTest, InvalidHookDepth) {
  const int index = encoder_.AddTask(Black());
  TOutputOptions options;
  options.VideoInputHook = true;
  options.HookBitmapBits = 12;
  // A depth of 12 is rejected when the output is set, before any task runs.
  EXPECT_FALSE(encoder_.SetOutputFile(index, out_.File("x.mp4"), &options));
  EXPECT_EQ(encoder_.LastErrorMessage(), "Invalid BitsPixel 12");
}

// SetOutputFile accepts copy together with a hook. The conflict only shows as an exception in task
// 0's terminate event once the task starts.
TEST_F(HooksTest, CopiedVideoRefusesHooks) {
  const int index = encoder_.AddTask(Black());
  TOutputOptions options;
  options.VideoCodec = "copy";
  options.VideoInputHook = true;
  ASSERT_TRUE(encoder_.SetOutputFile(index, out_.File("copy.mkv"), &options)) << encoder_.LastErrorMessage();
  TTerminateInfo first;
  encoder_.OnTerminate = [&](void*, const TTerminateInfo info) {
    if (info.TaskIndex == 0) first = info;
  };
  // The checks right after this call rely on task 0's terminate event being delivered during
  // StartTask, since no pending events are pumped here.
  encoder_.StartTask(0);
  EXPECT_TRUE(first.Exception);
  EXPECT_EQ(first.ExceptionMsg, "-vcodec copy and VideoHook are incompatible (frames are not decoded)");
}

// Each preview must arrive on the main thread, at least 95 ms after the one before, which allows 5
// ms of timing slack under the 100 ms spacing.
TEST_F(HooksTest, PreviewBitmapsOnTheMainThreadAtMostTenASecond) {
  std::mutex lock;
  std::vector<std::chrono::steady_clock::time_point> times;
  int width = 0;
  encoder_.SetPreviewBitmap(true);
  // The lock guards times and width between the handler and the checks that follow Convert.
  encoder_.OnPreviewBitmap = [&](void*, TPreviewInfo info) {
    EXPECT_TRUE(MainThread().IsMainThread());
    EXPECT_EQ(info.TaskIndex, 0);
    std::lock_guard<std::mutex> guard(lock);
    times.push_back(std::chrono::steady_clock::now());
    width = info.Bitmap->Width();
  };
  // Pictures pass at about a hundred a second: ten times the preview rate.
  encoder_.OnVideoOutputHook = [&](void*, PHookInfo info) {
    // Update is cleared so the hook changes nothing. The 10 ms sleep alone sets the pace, at about
    // 100 pictures a second.
    info->Update = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  TOutputOptions options;
  options.VideoOutputHook = true;
  Convert("previewed.mp4", options, 1);
  ASSERT_GE(times.size(), 3u);
  // 50 pictures at 10 ms each take about half a second, which allows about five previews. The
  // range 3 to 8 allows for timing jitter.
  EXPECT_LE(times.size(), 8u) << "fifty pictures in about half a second";
  EXPECT_EQ(width, 320);
  // The preview bitmap keeps the source width of 320.
  for (size_t i = 1; i < times.size(); ++i)
    EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(95)) << "at most ten a second";
}

// The previewer reports a closed window by returning false from Show. After that the encoder must
// stop showing, free the previewer and build no second one.
TEST_F(HooksTest, PreviewerShowsUntilClosed) {
  struct TRecordingPreviewer : TPreviewer {
    explicit TRecordingPreviewer(std::atomic<int>& shows, std::atomic<int>& alive) : shows_(shows), alive_(alive) {
      ++alive_;
    }
    ~TRecordingPreviewer() override { --alive_; }
    bool Show(const TBitmap& bitmap, int, int64_t) override {
      EXPECT_EQ(bitmap.Width(), 320);
      // Each show takes 110 ms, longer than the tenth of a second between previews.
      std::this_thread::sleep_for(std::chrono::milliseconds(110));
      // Returns true after the first and second shows and false at the third.
      return ++shows_ < 3;  // the user closes the window at the third picture
    }
    std::atomic<int>& shows_;
    std::atomic<int>& alive_;
  };
  std::atomic<int> shows{0}, alive{0}, made{0};
  // The factory counts how many previewers are built. The test expects exactly one for the whole
  // task.
  encoder_.PreviewerFactory = [&]() -> std::unique_ptr<TPreviewer> {
    ++made;
    return std::make_unique<TRecordingPreviewer>(shows, alive);
  };
  encoder_.SetPreview(true);
  // Passes an empty record, so Convert picks mpeg4 and the preview alone is under test.
  Convert("preview-window.mp4", {}, 1);
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(shows.load(), 3) << "no pictures after the window was closed";
  EXPECT_EQ(alive.load(), 0) << "the previewer is freed";
}
