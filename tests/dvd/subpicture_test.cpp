// Subtitles burned into the sample DVD's pictures: the title is opened through
// its "opendvd:" address, demuxed and decoded as the engine does, and each
// picture is compared with itself before the overlay was applied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "dvd/DvdAddress.h"
#include "dvd/DvdPlugin.h"
#include "dvd/SampleManifest.h"
#include "dvd/SourceAddress.h"
#include "media/MediaOpen.h"
#include "media/SubpictureOverlay.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// Lets std::unique_ptr release a frame through av_frame_free, which also drops the frame's buffer
// references, so a clone and its source can each be freed on their own.
struct TFrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using TFrame = std::unique_ptr<AVFrame, TFrameDeleter>;

// What the overlay did to one picture.
struct TBurnedFrame {
  // Set by draw as (pts - first) / 1e6 with pts in microseconds: a pts of 3,000,000 after a first
  // of 1,000,000 gives 2.0.
  double Time = 0;  // seconds from the title's first picture
  // The tests expect 1 inside an event and 0 clear of all events.
  int Drawn = 0;    // Apply's result
  int Width = 0;
  int Height = 0;
  // Any byte that differs at all, not only those past the threshold; the outside case needs it to
  // be 0.
  int64_t ChangedBytes = 0;                        // of all three planes
  int Changed = 0;                                 // luma samples moved by more than 32
  // Right and Bottom start at -1, so a picture with nothing changed keeps Right below Left.
  int Left = 0, Top = 0, Right = -1, Bottom = -1;  // their bounds, inclusive
  int ChangedInUpperHalf = 0;
  // Chroma of the text fill: samples whose luma block is wholly changed and bright.
  int FillSamples = 0;
  // Sums while Compare runs, then averages over FillSamples; they stay 0 when no block qualifies.
  double FillCb = 0;
  double FillCr = 0;
};

// The picture as it was and as the overlay left it.
void Compare(const AVFrame& before, const AVFrame& after, TBurnedFrame& result) {
  // Recorded before the early return, so untouched pictures still report their size, which the
  // half-size test compares.
  result.Width = after.width;
  result.Height = after.height;
  // Still sharing its buffers: the overlay did not write.
  if (std::equal(after.data, after.data + 3, before.data)) return;
  // Starting past the opposite edges lets the first changed sample set both min and max; for a
  // 720-wide picture Left starts at 720.
  result.Left = after.width;
  result.Top = after.height;
  // Each frame is indexed with its own linesize, because the two need not share buffers.
  auto changed = [&](int x, int y) {
    return std::abs(after.data[0][y * after.linesize[0] + x] - before.data[0][y * before.linesize[0] + x]) > 32;
  };
  // Every differing luma byte counts toward ChangedBytes, but only a move of more than 32 counts
  // toward Changed and the bounds. The upper half is rows below height / 2, which is rows 0 to 287
  // for a height of 576.
  for (int y = 0; y < after.height; ++y)
    for (int x = 0; x < after.width; ++x) {
      result.ChangedBytes += after.data[0][y * after.linesize[0] + x] != before.data[0][y * before.linesize[0] + x];
      if (!changed(x, y)) continue;
      ++result.Changed;
      result.ChangedInUpperHalf += y < after.height / 2;
      result.Left = std::min(result.Left, x);
      result.Right = std::max(result.Right, x);
      result.Top = std::min(result.Top, y);
      result.Bottom = std::max(result.Bottom, y);
    }
  // Planes 1 and 2 are read at half width and half height rounded up, a 4:2:0 layout: 720×576
  // gives 360×288.
  for (int plane = 1; plane < 3; ++plane)
    for (int y = 0; y < (after.height + 1) / 2; ++y)
      for (int x = 0; x < (after.width + 1) / 2; ++x)
        result.ChangedBytes +=
            after.data[plane][y * after.linesize[plane] + x] != before.data[plane][y * before.linesize[plane] + x];
  // A 2×2 luma block shares one chroma sample. It counts only if all four samples changed and
  // ended above 170, so outlines and edges blended with the video stay out of the colour average.
  // An odd last row or column is skipped.
  for (int y = 0; y + 1 < after.height; y += 2)
    for (int x = 0; x + 1 < after.width; x += 2) {
      bool fill = true;
      // k from 0 to 3 gives offsets (0,0), (1,0), (0,1), (1,1) through k % 2 and k / 2, stopping
      // at the first sample that fails.
      for (int k = 0; k < 4 && fill; ++k)
        fill = changed(x + k % 2, y + k / 2) && after.data[0][(y + k / 2) * after.linesize[0] + x + k % 2] > 170;
      if (!fill) continue;
      ++result.FillSamples;
      result.FillCb += after.data[1][(y / 2) * after.linesize[1] + x / 2];
      result.FillCr += after.data[2][(y / 2) * after.linesize[2] + x / 2];
    }
  // Skipped when no block qualified, which avoids dividing by zero.
  if (result.FillSamples) {
    result.FillCb /= result.FillSamples;
    result.FillCr /= result.FillSamples;
  }
}

// A picture scaled by half, as a player shows a smaller video.
TFrame HalfSize(const AVFrame& frame) {
  // Integer halving, so 720×576 becomes 360×288 in the same pixel format; av_frame_get_buffer with
  // alignment 0 chooses its own alignment.
  TFrame half(av_frame_alloc());
  half->width = frame.width / 2;
  half->height = frame.height / 2;
  half->format = frame.format;
  EXPECT_EQ(av_frame_get_buffer(half.get(), 0), 0);
  SwsContext* scaler =
      sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), half->width, half->height,
                     static_cast<AVPixelFormat>(half->format), SWS_BILINEAR, nullptr, nullptr, nullptr);
  // Scales every source row into the new planes before the overlay sees the picture, so the
  // overlay has to fit the subpicture to the smaller size.
  sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, half->data, half->linesize);
  sws_freeContext(scaler);
  return half;
}

// The input's reported properties plus one record per decoded picture, in the order the pictures
// left the waiting queue.
struct TBurnRun {
  TInputProperties Properties;
  std::vector<TBurnedFrame> Frames;
};

class SubpictureBurnTest : public ::testing::Test {
 protected:
  // Runs once before any test, so every "opendvd:" address opened later can be resolved; if
  // loading fails, the whole suite fails.
  static void SetUpTestSuite() {
    ASSERT_TRUE(LoadDvdPlugin(kPluginFolder, kDvdPluginInit)) << DvdPluginLastError();
    RegisterDvdAddressProtocol();
  }

  // First title of the "pal_ntsc" manifest; its "subtitles" and "frames" give the expected values.
  static const TJson& Title() { return SampleDisc("pal_ntsc")["titles"][0]; }

  // A linear search by stream id; an unknown id throws, and gtest reports that as a failure of the
  // test.
  static const TJson& Subtitle(int streamId) {
    for (const TJson& subtitle : Title()["subtitles"].Items)
      if (subtitle["stream_id"].integer() == streamId) return subtitle;
    throw std::runtime_error("no subtitle stream " + std::to_string(streamId));
  }

  // Reads title 1 with the subtitle chosen as the engine does: every packet
  // tells the overlay how far the input is read, subtitle packets are fed,
  // and decoded pictures wait until the overlay knows every subpicture of
  // their time.
  static TBurnRun Burn(int subtitleId, bool withPalette, bool halfSize = false) {
    TBurnRun run;
    // Only the subtitle id changes between runs; the other choices match the palette test, so
    // every run reads the title the same way.
    const TTitleChoices choices{0, 0, 5, 0, subtitleId, 2, 0};
    const std::string address = SourceAddress(SampleSources(SampleDisc("pal_ntsc"))[0], 1, choices);
    AVFormatContext* input = nullptr;
    std::string detail;
    EXPECT_EQ(OpenMediaInput(&input, address, nullptr, nullptr, &detail), 0) << detail;
    // An open that fails leaves an empty run, and the callers' frame-count check then fails.
    if (!input) return run;
    EXPECT_GE(avformat_find_stream_info(input, nullptr), 0);
    run.Properties = MediaInputProperties(input);

    // The first video stream is taken, and the subtitle stream is matched by the id the reader
    // reported rather than by index.
    int video = -1, subtitles = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
      const AVStream* stream = input->streams[i];
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && video < 0) video = static_cast<int>(i);
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && stream->id == run.Properties.SubtitleStreamId)
        subtitles = static_cast<int>(i);
    }
    EXPECT_GE(video, 0);
    EXPECT_GE(subtitles, 0) << "no subtitle stream with id " << run.Properties.SubtitleStreamId;
    if (video < 0 || subtitles < 0) {
      CloseMediaInput(&input);
      return run;
    }
    const AVStream* videoStream = input->streams[video];
    const AVCodec* codec = avcodec_find_decoder(videoStream->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, videoStream->codecpar);
    // Gives the decoder's best_effort_timestamp values the stream's time base, which drain then
    // rescales.
    decoder->pkt_timebase = videoStream->time_base;
    EXPECT_EQ(avcodec_open2(decoder, codec, nullptr), 0);

    // The canvas always comes from the stream's full video size, even in a half-size run, so Apply
    // has to fit it to whatever picture it gets. An empty palette leaves the colours to the
    // decoder's guess.
    TSubpictureOverlay overlay;
    const AVStream* subtitleStream = input->streams[subtitles];
    EXPECT_TRUE(overlay.Open(subtitleStream->codecpar, subtitleStream->time_base,
                             withPalette ? run.Properties.SubtitlePalette : "",
                             DvdSubpictureCanvas(videoStream->codecpar->width, videoStream->codecpar->height)))
        << overlay.LastErrorMessage();

    int64_t first = AV_NOPTS_VALUE;
    // A FIFO of (pts in microseconds, untouched picture). Subtitle packets can be demuxed after
    // the video they cover, so each picture waits here until IsSettled accepts its pts.
    std::deque<std::pair<int64_t, TFrame>> waiting;
    auto draw = [&](bool all) {
      // Stops at the first picture that is not settled, which keeps the pictures in order; all
      // forces the rest out at the end.
      while (!waiting.empty() && (all || overlay.IsSettled(waiting.front().first))) {
        const int64_t pts = waiting.front().first;
        TFrame before = std::move(waiting.front().second);
        waiting.pop_front();
        // The clone shares buffers with before. If Apply leaves them alone, the data pointers stay
        // equal and Compare returns early.
        TFrame after(av_frame_clone(before.get()));
        TBurnedFrame burned;
        burned.Time = static_cast<double>(pts - first) / 1e6;
        burned.Drawn = overlay.Apply(after.get(), pts);
        Compare(*before, *after, burned);
        run.Frames.push_back(burned);
      }
    };
    AVFrame* decoded = av_frame_alloc();
    auto drain = [&]() {
      while (avcodec_receive_frame(decoder, decoded) == 0) {
        // Rescales to AV_TIME_BASE_Q microseconds: with a 1/90000 time base, 180000 becomes
        // 2,000,000.
        const int64_t pts = av_rescale_q(decoded->best_effort_timestamp, videoStream->time_base, AV_TIME_BASE_Q);
        if (first == AV_NOPTS_VALUE) first = pts;
        // The copy is queued and decoded is unreferenced so the same frame can be reused for the
        // next receive.
        waiting.emplace_back(pts, halfSize ? HalfSize(*decoded) : TFrame(av_frame_clone(decoded)));
        av_frame_unref(decoded);
      }
      draw(false);
    };
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
      // Every packet, including those of streams not decoded here, is noted before it is fed or
      // decoded.
      overlay.NoteDemuxed(packet, input->streams[packet->stream_index]->time_base);
      if (packet->stream_index == subtitles) {
        EXPECT_TRUE(overlay.Feed(packet)) << overlay.LastErrorMessage();
      } else if (packet->stream_index == video) {
        EXPECT_GE(avcodec_send_packet(decoder, packet), 0);
        drain();
      }
      av_packet_unref(packet);
    }
    // NoteInputEnd comes first so the flushed pictures can settle. The null packet makes the
    // decoder flush its remaining pictures into drain.
    overlay.NoteInputEnd();
    avcodec_send_packet(decoder, nullptr);
    drain();
    EXPECT_TRUE(waiting.empty());
    // If any picture was left unsettled, it is still drawn and recorded, so the frame-count check
    // stays meaningful.
    draw(true);
    av_packet_free(&packet);
    av_frame_free(&decoded);
    avcodec_free_context(&decoder);
    CloseMediaInput(&input);
    return run;
  }

  // Where a picture's time lies against the stream's events: inside one,
  // clear of all, or where an end may fall (authored ends come up to 12 ms
  // late, in the subpicture's delay units).
  enum TWhen { wInside, wOutside, wEdge };
  // The first event that matches decides. Inside is [start − 1 ms, end − 1 ms) and edge runs to
  // end + 13 ms. For an event ending at 12.0 s at 25 pictures a second, 11.96 is inside, 12.00 is
  // edge, and 12.04 is outside unless a later event covers it.
  static TWhen When(const TJson& subtitle, double time) {
    constexpr double kRounding = 0.001, kLateEnd = 0.013;
    for (const TJson& event : subtitle["events"].Items) {
      const double start = event["start"].num(), end = event["end"].num();
      if (time >= start - kRounding && time < end - kRounding) return wInside;
      if (time >= start - kRounding && time < end + kLateEnd) return wEdge;
    }
    return wOutside;
  }

  // "#RRGGBB" as studio-range BT.601 Cb and Cr.
  static std::pair<double, double> Chroma(const std::string& colour) {
    // Parsing starts after the '#'. White gives Cb = Cr = 128, because each row of coefficients
    // sums to 0. Yellow FFFF00 gives Cb = 128 − 112 = 16 and Cr ≈ 146.2.
    const long rgb = std::strtol(colour.c_str() + 1, nullptr, 16);
    const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return {128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255, 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255};
  }
};

TEST_F(SubpictureBurnTest, ReaderReportsTheTitlesPaletteWithTheAuthoredColours) {
  const TTitleChoices choices{0, 0, 5, 0, 0x20, 2, 0};
  AVFormatContext* input = nullptr;
  std::string detail;
  ASSERT_EQ(OpenMediaInput(&input, SourceAddress(SampleSources(SampleDisc("pal_ntsc"))[0], 1, choices), nullptr,
                           nullptr, &detail),
            0)
      << detail;
  const std::string palette = MediaInputProperties(input).SubtitlePalette;
  CloseMediaInput(&input);
  // The length fits 16 six-digit entries with one character between each: 16 × 6 + 15 = 111.
  ASSERT_EQ(palette.size(), 16 * 7 - 1u) << palette;
  for (const TJson& subtitle : Title()["subtitles"].Items) {
    // The '#' is dropped and the rest lowercased, since the search is case-sensitive.
    std::string colour = subtitle["color"].str().substr(1);
    std::transform(colour.begin(), colour.end(), colour.begin(), ::tolower);
    EXPECT_NE(palette.find(colour), std::string::npos) << colour << " in " << palette;
  }
}

TEST_F(SubpictureBurnTest, EachStreamShowsAtItsTimesInItsPlaceAndColour) {
  for (const int streamId : {0x20, 0x21}) {
    SCOPED_TRACE(streamId);
    const TJson& subtitle = Subtitle(streamId);
    const bool top = subtitle["placement"].str() == "top";
    const auto [cb, cr] = Chroma(subtitle["color"].str());
    const TBurnRun run = Burn(streamId, true);
    // One record per picture of the title, so no picture is lost in the waiting queue.
    ASSERT_EQ(run.Frames.size(), static_cast<std::size_t>(Title()["frames"].integer()));
    int inside = 0, outside = 0;
    for (const TBurnedFrame& frame : run.Frames) {
      SCOPED_TRACE(frame.Time);
      switch (When(subtitle, frame.Time)) {
        case wInside:
          ++inside;
          EXPECT_EQ(frame.Drawn, 1);
          EXPECT_GT(frame.Changed, 1000);
          // Top placement needs every changed sample in the upper half, and any other placement
          // needs none there.
          EXPECT_EQ(frame.ChangedInUpperHalf, top ? frame.Changed : 0);
          ASSERT_GT(frame.FillSamples, 100);
          EXPECT_NEAR(frame.FillCb, cb, 3);
          EXPECT_NEAR(frame.FillCr, cr, 3);
          break;
        case wOutside:
          ++outside;
          EXPECT_EQ(frame.Drawn, 0);
          // The picture must be untouched at all, not just below the threshold.
          EXPECT_EQ(frame.ChangedBytes, 0);
          break;
        case wEdge:
          break;
      }
    }
    // Every event is 2 s of 25 pictures a second.
    EXPECT_EQ(inside, static_cast<int>(subtitle["events"].size()) * 50);
    EXPECT_GT(outside, 500);
  }
}

TEST_F(SubpictureBurnTest, WithoutThePaletteTheColoursAreOnlyGuessed) {
  // The decoder's guess is grey levels: yellow text comes out without colour.
  const TBurnRun run = Burn(0x21, false);
  int inside = 0;
  for (const TBurnedFrame& frame : run.Frames) {
    if (When(Subtitle(0x21), frame.Time) != wInside) continue;
    ++inside;
    ASSERT_GT(frame.FillSamples, 100) << frame.Time;
    // Neutral chroma is 128, so yellow text that came out grey stays within 4 of it.
    EXPECT_NEAR(frame.FillCb, 128, 4) << frame.Time;
    EXPECT_NEAR(frame.FillCr, 128, 4) << frame.Time;
  }
  EXPECT_GT(inside, 100);
}

TEST_F(SubpictureBurnTest, SmallerPicturesGetTheSubpictureScaledToThem) {
  const TBurnRun full = Burn(0x20, true);
  const TBurnRun half = Burn(0x20, true, true);
  // Pictures are paired by index, which relies on both runs decoding in the same order.
  ASSERT_EQ(full.Frames.size(), half.Frames.size());
  int compared = 0;
  for (std::size_t i = 0; i < full.Frames.size(); ++i) {
    const TBurnedFrame& a = full.Frames[i];
    const TBurnedFrame& b = half.Frames[i];
    SCOPED_TRACE(a.Time);
    EXPECT_EQ(b.Width, a.Width / 2);
    EXPECT_EQ(a.Drawn, b.Drawn);
    if (When(Subtitle(0x20), a.Time) != wInside) continue;
    ++compared;
    // Bounds halve within 2 samples: a full-size Left of 200 expects 98 to 102.
    EXPECT_NEAR(b.Left, a.Left / 2.0, 2);
    EXPECT_NEAR(b.Right, a.Right / 2.0, 2);
    EXPECT_NEAR(b.Top, a.Top / 2.0, 2);
    EXPECT_NEAR(b.Bottom, a.Bottom / 2.0, 2);
  }
  EXPECT_GT(compared, 100);
}

}  // namespace
