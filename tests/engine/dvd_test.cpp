// Titles of the authored sample discs converted through their source
// addresses: the chosen subpicture burned into the picture at its times,
// deinterlacing, the asked channel count, and titles joined into one file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dvd/DvdAddress.h"
#include "dvd/DvdPlugin.h"
#include "dvd/SampleManifest.h"
#include "dvd/SourceAddress.h"
#include "engine/FFEncode.h"
#include "support/MediaFixtures.h"
#include "support/TempFolder.h"
#include "media/MediaOpen.h"

namespace {

using TLuma = std::vector<std::vector<uint8_t>>;

// The luma of the decoded picture whose time is nearest to seconds.
TLuma LumaAt(const std::string& path, double seconds) {
  // Holds the rows of the closest frame seen so far. It stays empty if the file cannot be opened,
  // which callers see as size 0.
  TLuma best;
  // Larger than any real distance, so the first decoded frame always becomes the best.
  double bestDistance = 1e9;
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return best;
  avformat_find_stream_info(ctx, nullptr);
  // This index is also the filter for the packets sent to the decoder below.
  const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVStream* st = ctx->streams[index];
  // Times count from the stream's own start. Example: with start 3600 and a time base of 1/90000,
  // every frame moves 0.04 s earlier.
  const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(decoder, st->codecpar);
  avcodec_open2(decoder, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Drains every frame the decoder has ready. It runs after each accepted packet and once more
  // after the flush.
  auto take = [&] {
    while (avcodec_receive_frame(decoder, frame) >= 0) {
      // best_effort_timestamp is used rather than pts. Example: 90000 with start 0 and a time base
      // of 1/90000 gives 1.0 s.
      const double time = (frame->best_effort_timestamp - start) * av_q2d(st->time_base);
      // Strictly less, so on a tie the earlier frame stays.
      if (std::fabs(time - seconds) < bestDistance) {
        bestDistance = std::fabs(time - seconds);
        best.clear();
        // Copies exactly width bytes per row, leaving out any padding that linesize adds past the
        // picture.
        for (int y = 0; y < frame->height; ++y)
          best.emplace_back(frame->data[0] + y * frame->linesize[0], frame->data[0] + y * frame->linesize[0] + frame->width);
      }
      // Unreferenced before the next receive, so the one frame object can be reused.
      av_frame_unref(frame);
    }
  };
  // Reads the whole file instead of seeking, so the nearest frame is found wherever the keyframes
  // lie.
  while (av_read_frame(ctx, packet) >= 0) {
    if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0) take();
    av_packet_unref(packet);
  }
  // The null packet flushes the decoder, which may still hold delayed frames that come out only
  // now.
  avcodec_send_packet(decoder, nullptr);
  take();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&ctx);
  return best;
}

// Mean absolute difference of two pictures over rows [top, bottom).
double Difference(const TLuma& a, const TLuma& b, size_t top, size_t bottom) {
  double sum = 0;
  size_t count = 0;
  // Runs over the overlap of both pictures only. Example: rows 400 to 576 at width 720 give 126720
  // samples.
  for (size_t y = top; y < bottom && y < a.size() && y < b.size(); ++y)
    for (size_t x = 0; x < a[y].size() && x < b[y].size(); ++x, ++count) sum += std::abs(a[y][x] - b[y][x]);
  // Returns 0 when nothing overlaps, as when either picture failed to load.
  return count ? sum / count : 0;
}

// How strongly neighbouring lines disagree: the comb of an interlaced
// picture with motion.
double Combing(const TLuma& luma) {
  double sum = 0;
  size_t count = 0;
  // The first and last rows are skipped because each lacks a neighbour on one side.
  for (size_t y = 1; y + 1 < luma.size(); ++y)
    for (size_t x = 0; x < luma[y].size(); ++x, ++count)
      sum += std::abs(2 * luma[y][x] - luma[y - 1][x] - luma[y + 1][x]);
  return count ? sum / count : 0;
}

// Seconds from the first audio packet's start to the last one's end of an
// address, as the reader delivers it.
double AudioSpan(const std::string& address) {
  AVFormatContext* ctx = nullptr;
  // The address is opened through the media layer's opener, so it is read the way the reader
  // delivers it.
  if (OpenMediaInput(&ctx, address) < 0) return 0;
  avformat_find_stream_info(ctx, nullptr);
  const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  // With no timed audio packet, first stays above last and the span is 0.
  int64_t first = INT64_MAX, last = INT64_MIN;
  AVPacket* packet = av_packet_alloc();
  while (index >= 0 && av_read_frame(ctx, packet) >= 0) {
    if (packet->stream_index == index && packet->pts != AV_NOPTS_VALUE) {
      first = std::min(first, packet->pts);
      // The end includes the last packet's duration. Example: pts 0 to 86400 with a last duration
      // of 2880, in 1/90000, gives 0.992 s.
      last = std::max(last, packet->pts + packet->duration);
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // first < last only after packets were counted, which also means index was valid.
  const double span = first < last ? (last - first) * av_q2d(ctx->streams[index]->time_base) : 0;
  CloseMediaInput(&ctx);
  return span;
}

// Fixture for the "pal_ntsc" sample disc of the manifest. Loading the plugin and registering the
// protocol happen once for the suite.
class DvdTitleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(LoadDvdPlugin(kPluginFolder, kDvdPluginInit)) << DvdPluginLastError();
    RegisterDvdAddressProtocol();
  }

  static std::string Source() { return kSamplesDir + SampleDisc("pal_ntsc")["folder"].str(); }
  // Tests number titles from 1, while the manifest array counts from 0.
  static const TJson& Title(int number) { return SampleDisc("pal_ntsc")["titles"][static_cast<size_t>(number - 1)]; }

  // from and to are 1-based chapter numbers. subtitle is a stream id, and the tests pass 0 for
  // none. The tests pass -1 as deinterlace to ask for deinterlacing.
  static std::string Address(int title, int from, int to, int subtitle, int channels = 2, int deinterlace = 0) {
    // Always the title's first audio stream.
    const int audio = static_cast<int>(Title(title)["audio"][0u]["stream_id"].num());
    // TTitleChoices takes 0-based title and chapter indices, hence the minus ones. SourceAddress
    // still gets the 1-based title.
    TTitleChoices choices{title - 1, from - 1, to - 1, audio, subtitle, channels, deinterlace};
    return SourceAddress(Source(), title, choices);
  }

  // Converts the addresses (joined when several) with the encoder component.
  void Convert(const std::vector<std::string>& addresses, const std::string& output, TOutputOptions options) {
    TFFEncoder encoder;
    // The first address creates the task, and each further address becomes another input of that
    // task.
    const int index = encoder.AddTask(addresses[0]);
    ASSERT_GE(index, 0) << encoder.LastErrorMessage();
    for (size_t i = 1; i < addresses.size(); ++i)
      ASSERT_TRUE(encoder.AddInputFile(index, addresses[i])) << encoder.LastErrorMessage();
    // Join is set only when there is more than one address.
    options.Join = addresses.size() > 1;
    ASSERT_TRUE(encoder.SetOutputFile(index, out_.File(output), &options)) << encoder.LastErrorMessage();
    TTerminateInfo result;
    // Only task 0's event is kept. The final event, with index -1, is ignored.
    encoder.OnTerminate = [&](void*, const TTerminateInfo info) {
      if (info.TaskIndex == 0) result = info;
    };
    // StartTask(0) runs without threads, so the events have fired before it returns and result can
    // be checked at once.
    encoder.StartTask(0);
    ASSERT_FALSE(result.Exception) << result.ExceptionMsg;
    ASSERT_TRUE(result.Finished);
  }

  // Every conversion of a comparison gets the same options, so paired outputs differ only by their
  // source addresses.
  static TOutputOptions Mpeg4() {
    TOutputOptions options;
    options.VideoCodec = "mpeg4";
    options.AudioCodec = "aac";
    options.ExtOptions = "qscale=2";
    return options;
  }

  // Per-test output folder, removed with its files when the fixture goes away.
  TTempFolder out_;
};

}  // namespace

TEST_F(DvdTitleTest, ChosenSubtitleIsBurnedInAtItsTimes) {
  // The lower-band check below only makes sense because this subtitle is placed at the bottom.
  const TJson& subtitle = Title(1)["subtitles"][0u];
  const int id = static_cast<int>(subtitle["stream_id"].num());
  ASSERT_EQ(subtitle["placement"].str(), "bottom");
  // Same chapters once with the subtitle's id and once with 0, so the subtitle is the only
  // difference.
  Convert({Address(1, 1, 2, id)}, "with.mp4", Mpeg4());
  Convert({Address(1, 1, 2, 0)}, "without.mp4", Mpeg4());
  EXPECT_EQ(ProbeFile(out_.File("with.mp4")).Count(AVMEDIA_TYPE_SUBTITLE), 0) << "burned in, not a stream";

  // The lower part of the picture differs while a subtitle is shown and
  // only then; the upper part never does.
  const auto& events = subtitle["events"];
  // The middle of each event. Example: an event from 3.0 to 5.0 gives 4.0 and puts hidden at 7.0.
  const double firstShown = (events[0u]["start"].num() + events[0u]["end"].num()) / 2;
  const double secondShown = (events[1u]["start"].num() + events[1u]["end"].num()) / 2;
  const double hidden = events[0u]["end"].num() + 2.0;
  for (double time : {firstShown, secondShown, hidden}) {
    const TLuma with = LumaAt(out_.File("with.mp4"), time);
    const TLuma without = LumaAt(out_.File("without.mp4"), time);
    // The row bands below rely on the output keeping 576 rows.
    ASSERT_EQ(with.size(), 576u);
    // Rows 400 to 576 are where the bottom subtitle appears. Rows 0 to 200 must match at every
    // checked time.
    const double lower = Difference(with, without, 400, 576);
    const double upper = Difference(with, without, 0, 200);
    if (time == hidden) {
      EXPECT_LT(lower, 1.0) << "no subtitle at " << time << " s";
    } else {
      // A mean above 4 over the whole band means the subtitle changed a sizeable share of it.
      EXPECT_GT(lower, 4.0) << "subtitle at " << time << " s";
    }
    EXPECT_LT(upper, 1.0) << time;
  }
}

TEST_F(DvdTitleTest, DeinterlacingTakesTheCombOut) {
  // Without the manifest marking title 3 as interlaced, no comb is to be expected.
  ASSERT_TRUE(Title(3)["interlaced"].BoolValue);
  const int chapters = static_cast<int>(Title(3)["chapters"].Items.size());
  // Chapters 1 through the last, so the whole title is converted.
  Convert({Address(3, 1, chapters, 0, 2, -1)}, "deinterlaced.mp4", Mpeg4());
  Convert({Address(3, 1, chapters, 0, 2, 0)}, "combed.mp4", Mpeg4());
  const double middle = Title(3)["length"].num() / 2;
  const double combed = Combing(LumaAt(out_.File("combed.mp4"), middle));
  const double deinterlaced = Combing(LumaAt(out_.File("deinterlaced.mp4"), middle));
  EXPECT_GT(combed, 0);
  // Deinterlacing must remove over 40 percent of the comb. Example: combed 10.0 requires
  // deinterlaced below 6.0.
  EXPECT_LT(deinterlaced, combed * 0.6) << "combed " << combed << ", deinterlaced " << deinterlaced;
  // The deinterlaced file must keep exactly the title's frame count.
  EXPECT_EQ(ProbeFile(out_.File("deinterlaced.mp4"), true).First(AVMEDIA_TYPE_VIDEO)->DecodedFrames,
            static_cast<int>(Title(3)["frames"].num()));
}

TEST_F(DvdTitleTest, AudioWithTheAskedChannelCount) {
  TOutputOptions options = Mpeg4();
  options.DisableVideo = true;
  // Chapter 1 of title 1, with one channel asked in the address.
  const std::string address = Address(1, 1, 1, 0, 1);
  Convert({address}, "mono.m4a", options);
  const TProbe mono = ProbeFile(out_.File("mono.m4a"));
  ASSERT_NE(mono.First(AVMEDIA_TYPE_AUDIO), nullptr);
  EXPECT_EQ(mono.First(AVMEDIA_TYPE_AUDIO)->Channels, 1);
  // Every second of audio the reader gives for the address must be in the file, less 50 ms.
  EXPECT_GE(mono.Duration, AudioSpan(address) - 0.05) << "all of the chapter's sound";
  // The first chapter's length in seconds bounds the file from above, with 0.15 s of slack.
  EXPECT_LT(mono.Duration, Title(1)["chapters"][0u].num() + 0.15) << "and nothing of the next chapter's";
  options.AudioChannels = 2;
  // The address still asks for one channel while the record asks for two, and the record must win.
  Convert({Address(1, 1, 1, 0, 1)}, "stereo.m4a", options);
  EXPECT_EQ(ProbeFile(out_.File("stereo.m4a")).First(AVMEDIA_TYPE_AUDIO)->Channels, 2) << "the record's count wins";
}

TEST_F(DvdTitleTest, JoinedTitlesFollowOneAnother) {
  // Chapter counts, so titles 2 and 3 are taken whole.
  const int secondChapters = static_cast<int>(Title(2)["chapters"].Items.size());
  const int thirdChapters = static_cast<int>(Title(3)["chapters"].Items.size());
  TOutputOptions options = Mpeg4();
  // One frame size for every joined title.
  options.FrameSize = "352x288";
  Convert({Address(1, 1, 1, 0), Address(2, 1, secondChapters, 0), Address(3, 1, thirdChapters, 0)}, "joined.mp4",
          options);
  // Expected length: title 1's first chapter plus titles 2 and 3 in full.
  const double expected = Title(1)["chapters"][0u].num() + Title(2)["length"].num() + Title(3)["length"].num();
  const TProbe probe = ProbeFile(out_.File("joined.mp4"), true);
  EXPECT_NEAR(probe.Duration, expected, 0.5);
  const TProbedStream* video = probe.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(video, nullptr);
  const int frames = static_cast<int>(Title(1)["chapter_frames"][0u].num() + Title(2)["frames"].num() +
                                      Title(3)["frames"].num());
  EXPECT_NEAR(video->DecodedFrames, frames, 2);
  std::vector<int64_t> pts = video->Pts;
  std::sort(pts.begin(), pts.end());
  // One frame at 25 fps in the stream's time base. Example: a time base of 1/12800 gives 512.
  const int64_t step = av_rescale_q(1, {1, 25}, video->TimeBase);
  // The pts are sorted so that coding order does not matter. Every step must then equal exactly
  // one frame, so any gap or overlap at a join fails.
  for (size_t i = 1; i < pts.size(); ++i) ASSERT_EQ(pts[i] - pts[i - 1], step) << "no gap or overlap at frame " << i;
}
