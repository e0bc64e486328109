// The subpicture overlay on hand-built subpictures: where and how strongly a
// bitmap is mixed into a picture, scaling from the canvas, display intervals,
// and the dvd_subtitle decoder fed with hand-built subpicture units.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/SubpictureOverlay.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

struct TFrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using TFrame = std::unique_ptr<AVFrame, TFrameDeleter>;

// A picture filled with one colour.
TFrame MakeFrame(int width, int height, AVPixelFormat format, uint8_t y, uint8_t u, uint8_t v) {
  TFrame frame(av_frame_alloc());
  frame->width = width;
  frame->height = height;
  frame->format = format;
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  const uint8_t fill[3] = {y, u, v};
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? height : AV_CEIL_RSHIFT(height, desc->log2_chroma_h);
    for (int row = 0; row < rows; ++row)
      std::memset(frame->data[plane] + row * frame->linesize[plane], fill[plane],
                  static_cast<std::size_t>(frame->linesize[plane]));
  }
  return frame;
}

uint8_t Sample(const AVFrame& frame, int plane, int x, int y) {
  return frame.data[plane][y * frame.linesize[plane] + x];
}

// Opens the overlay for a DVD subtitle stream on the 90 kHz clock.
bool OpenDvdSubtitles(TSubpictureOverlay& overlay, TSubpictureCanvas canvas, const std::string& palette = "") {
  AVCodecParameters* parameters = avcodec_parameters_alloc();
  parameters->codec_type = AVMEDIA_TYPE_SUBTITLE;
  parameters->codec_id = AV_CODEC_ID_DVD_SUBTITLE;
  const bool opened = overlay.Open(parameters, {1, 90000}, palette, canvas);
  avcodec_parameters_free(&parameters);
  return opened;
}

// A subpicture of one bitmap rectangle, as the decoder hands it out.
struct THandSubtitle {
  std::vector<uint8_t> Indices;
  std::vector<uint32_t> Colours;
  AVSubtitleRect Rect{};
  AVSubtitleRect* Rects[1] = {&Rect};
  AVSubtitle Subtitle{};

  THandSubtitle(int x, int y, int w, int h, std::vector<uint8_t> indices, std::vector<uint32_t> colours)
      : Indices(std::move(indices)), Colours(std::move(colours)) {
    Rect.type = SUBTITLE_BITMAP;
    Rect.x = x;
    Rect.y = y;
    Rect.w = w;
    Rect.h = h;
    Rect.nb_colors = static_cast<int>(Colours.size());
    Rect.data[0] = Indices.data();
    Rect.linesize[0] = w;
    Rect.data[1] = reinterpret_cast<uint8_t*>(Colours.data());
    Subtitle.num_rects = 1;
    Subtitle.rects = Rects;
    Subtitle.end_display_time = 10000;
  }
  THandSubtitle(const THandSubtitle&) = delete;

  // The whole rectangle in one colour.
  static std::unique_ptr<THandSubtitle> Solid(int x, int y, int w, int h, uint32_t argb) {
    return std::make_unique<THandSubtitle>(x, y, w, h, std::vector<uint8_t>(static_cast<std::size_t>(w * h), 1),
                                           std::vector<uint32_t>{0, argb});
  }
};

// Every sample of each plane: inside the box (luma coordinates) it must be
// the given value, outside it the background.
void ExpectBox(const AVFrame& frame, int x0, int y0, int x1, int y1, const uint8_t (&inside)[3],
               const uint8_t (&outside)[3], int tolerance = 1) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  for (int plane = 0; plane < 3; ++plane) {
    const int sx = plane ? desc->log2_chroma_w : 0;
    const int sy = plane ? desc->log2_chroma_h : 0;
    for (int y = 0; y < AV_CEIL_RSHIFT(frame.height, sy); ++y)
      for (int x = 0; x < AV_CEIL_RSHIFT(frame.width, sx); ++x) {
        const bool in = (x << sx) >= x0 && (x << sx) < x1 && (y << sy) >= y0 && (y << sy) < y1;
        const int want = in ? inside[plane] : outside[plane];
        ASSERT_NEAR(Sample(frame, plane, x, y), want, tolerance) << "plane " << plane << " at " << x << "," << y;
      }
  }
}

struct TColourCase {
  const char* Name;
  AVPixelFormat Format;
  uint8_t Background[3];
  uint32_t Argb;
  uint8_t Expected[3];
};

TEST(SubpictureOverlay, MixesTheColourByItsAlphaInEachLayout) {
  const TColourCase cases[] = {
      {"opaque white on black", AV_PIX_FMT_YUV420P, {16, 128, 128}, 0xFFFFFFFF, {235, 128, 128}},
      {"opaque red on black", AV_PIX_FMT_YUV420P, {16, 128, 128}, 0xFFFF0000, {81, 90, 240}},
      {"half red on black", AV_PIX_FMT_YUV420P, {16, 128, 128}, 0x80FF0000, {49, 109, 184}},
      {"opaque yellow on grey", AV_PIX_FMT_YUV420P, {126, 128, 128}, 0xFFFFFF00, {210, 16, 146}},
      {"quarter blue on white", AV_PIX_FMT_YUV420P, {235, 128, 128}, 0x400000FF, {186, 156, 124}},
      {"opaque red, 4:2:2", AV_PIX_FMT_YUV422P, {16, 128, 128}, 0xFFFF0000, {81, 90, 240}},
      {"opaque red, 4:4:4", AV_PIX_FMT_YUV444P, {16, 128, 128}, 0xFFFF0000, {81, 90, 240}},
      // Full-range pictures take full-range levels.
      {"opaque white, full range", AV_PIX_FMT_YUVJ420P, {0, 128, 128}, 0xFFFFFFFF, {255, 128, 128}},
      {"opaque red, full range", AV_PIX_FMT_YUVJ420P, {0, 128, 128}, 0xFFFF0000, {76, 85, 255}},
  };
  for (const TColourCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSubpictureOverlay overlay;
    auto subtitle = THandSubtitle::Solid(4, 6, 6, 4, c.Argb);
    subtitle->Subtitle.pts = 1000000;
    overlay.Add(subtitle->Subtitle);
    TFrame frame = MakeFrame(16, 16, c.Format, c.Background[0], c.Background[1], c.Background[2]);
    EXPECT_EQ(overlay.Apply(frame.get(), 1500000), 1);
    ExpectBox(*frame, 4, 6, 10, 10, c.Expected, c.Background);
  }
}

TEST(SubpictureOverlay, TransparentPixelsAndHalfCoveredChromaSamples) {
  // Columns 4..7: transparent, opaque red, opaque red, transparent.
  TSubpictureOverlay overlay;
  // Colour 0 is green, but fully transparent.
  THandSubtitle subtitle(4, 6, 4, 2, {0, 1, 1, 0, 0, 1, 1, 0}, {0x0000FF00, 0xFFFF0000});
  subtitle.Subtitle.pts = 0;
  overlay.Add(subtitle.Subtitle);
  TFrame frame = MakeFrame(16, 16, AV_PIX_FMT_YUV420P, 16, 128, 128);
  ASSERT_EQ(overlay.Apply(frame.get(), 0), 1);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(Sample(*frame, 0, x, 6), x == 5 || x == 6 ? 81 : 16) << x;
  // Chroma samples 2 and 3 each cover one red and one untouched column.
  for (int x = 0; x < 8; ++x) {
    EXPECT_NEAR(Sample(*frame, 1, x, 3), x == 2 || x == 3 ? 109 : 128, 1) << x;
    EXPECT_NEAR(Sample(*frame, 2, x, 3), x == 2 || x == 3 ? 184 : 128, 1) << x;
  }
}

struct TPlacementCase {
  const char* Name;
  TSubpictureCanvas Canvas;
  int X, Y, W, H;                      // on the canvas
  int FrameX, FrameY, FrameW, FrameH;  // in the 16x16 picture
};

TEST(SubpictureOverlay, PlacementScalesFromTheCanvasToThePicture) {
  const TPlacementCase cases[] = {
      {"same size", {16, 16}, 4, 6, 6, 4, 4, 6, 6, 4},
      {"no canvas: the picture's own size", {0, 0}, 4, 6, 6, 4, 4, 6, 6, 4},
      {"canvas twice the picture", {32, 32}, 8, 12, 12, 8, 4, 6, 6, 4},
      {"canvas half the picture", {8, 8}, 2, 3, 3, 2, 4, 6, 6, 4},
      {"wider canvas only", {32, 16}, 8, 6, 12, 4, 4, 6, 6, 4},
      {"rectangle past the canvas edge is clipped", {16, 16}, 12, 14, 8, 8, 12, 14, 4, 2},
  };
  const uint8_t white[3] = {235, 128, 128}, black[3] = {16, 128, 128};
  for (const TPlacementCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSubpictureOverlay overlay;
    ASSERT_TRUE(OpenDvdSubtitles(overlay, c.Canvas)) << overlay.LastErrorMessage();
    auto subtitle = THandSubtitle::Solid(c.X, c.Y, c.W, c.H, 0xFFFFFFFF);
    subtitle->Subtitle.pts = 0;
    overlay.Add(subtitle->Subtitle);
    TFrame frame = MakeFrame(16, 16, AV_PIX_FMT_YUV420P, 16, 128, 128);
    EXPECT_EQ(overlay.Apply(frame.get(), 0), 1);
    ExpectBox(*frame, c.FrameX, c.FrameY, c.FrameX + c.FrameW, c.FrameY + c.FrameH, white, black);
  }
}

TEST(SubpictureOverlay, ShrinkingAveragesTheCanvasPixels) {
  // Alternate opaque and transparent columns: each picture pixel covers one
  // of each and gets half the colour.
  std::vector<uint8_t> stripes(12 * 8);
  for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = static_cast<uint8_t>(i % 2);
  THandSubtitle subtitle(8, 12, 12, 8, stripes, {0, 0xFFFFFFFF});
  subtitle.Subtitle.pts = 0;
  TSubpictureOverlay overlay;
  ASSERT_TRUE(OpenDvdSubtitles(overlay, {32, 32}));
  overlay.Add(subtitle.Subtitle);
  TFrame frame = MakeFrame(16, 16, AV_PIX_FMT_YUV420P, 16, 128, 128);
  ASSERT_EQ(overlay.Apply(frame.get(), 0), 1);
  const uint8_t half[3] = {126, 128, 128}, black[3] = {16, 128, 128};
  ExpectBox(*frame, 4, 6, 10, 10, half, black);
}

TEST(SubpictureOverlay, DrawsIntoACopyWhenThePictureIsShared) {
  // The video decoder keeps reference pictures; drawing must not reach them.
  TSubpictureOverlay overlay;
  auto subtitle = THandSubtitle::Solid(0, 0, 8, 8, 0xFFFFFFFF);
  subtitle->Subtitle.pts = 0;
  overlay.Add(subtitle->Subtitle);
  TFrame kept = MakeFrame(16, 16, AV_PIX_FMT_YUV420P, 16, 128, 128);
  TFrame drawn(av_frame_clone(kept.get()));
  ASSERT_EQ(overlay.Apply(drawn.get(), 0), 1);
  EXPECT_EQ(Sample(*drawn, 0, 0, 0), 235);
  EXPECT_EQ(Sample(*kept, 0, 0, 0), 16);
}

TEST(SubpictureOverlay, PicturesItCannotDrawIntoAreRefusedUntouched) {
  TSubpictureOverlay overlay;
  auto subtitle = THandSubtitle::Solid(0, 0, 4, 4, 0xFFFFFFFF);
  subtitle->Subtitle.pts = 0;
  overlay.Add(subtitle->Subtitle);
  TFrame frame(av_frame_alloc());
  frame->width = 8;
  frame->height = 8;
  frame->format = AV_PIX_FMT_RGB24;
  ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  std::memset(frame->data[0], 7, static_cast<std::size_t>(frame->linesize[0]) * 8);
  EXPECT_EQ(overlay.Apply(frame.get(), 0), -1);
  EXPECT_NE(overlay.LastErrorMessage().find("rgb24"), std::string::npos) << overlay.LastErrorMessage();
  EXPECT_EQ(frame->data[0][0], 7);
  // Nothing is shown at this time, so any picture passes.
  EXPECT_EQ(overlay.Apply(frame.get(), 20000000), 0);
}

// Each subpicture in its own colour, so the picture tells which one is shown.
struct TTimedSubtitle {
  int64_t Pts;
  uint32_t StartMs;
  uint32_t EndMs;  // 0 or all ones: no stop time
  uint32_t Argb;   // 0: an empty subpicture
};

TEST(SubpictureOverlay, ShowsTheSubpictureWhoseIntervalHoldsTheTime) {
  const TTimedSubtitle fed[] = {
      {1000000, 0, 2000, 0xFFFF0000},          // red: 1 s to 3 s
      {5000000, 500, 0, 0xFF00FF00},           // green from 5.5 s, no stop: ended by the empty one at 8 s
      {8000000, 0, 0, 0},                      // empty: clears
      {12000000, 0, 1000, 0xFFFFFFFF},         // white 12 s to 13 s, fed before the blue one
      {10000000, 0, 0xFFFFFFFFu, 0xFF0000FF},  // blue from 10 s: ends where white starts
  };
  TSubpictureOverlay overlay;
  for (const TTimedSubtitle& s : fed) {
    auto subtitle = THandSubtitle::Solid(0, 0, 4, 4, s.Argb);
    subtitle->Subtitle.pts = s.Pts;
    subtitle->Subtitle.start_display_time = s.StartMs;
    subtitle->Subtitle.end_display_time = s.EndMs;
    if (!s.Argb) subtitle->Subtitle.num_rects = 0;
    overlay.Add(subtitle->Subtitle);
  }
  EXPECT_EQ(overlay.Count(), 4u);

  const struct {
    double Seconds;
    int Luma;  // 16: nothing drawn
  } shown[] = {{0.5, 16}, {1.0, 81}, {2.999, 81}, {3.0, 16},    {5.499, 16}, {5.5, 145},    {7.999, 145},
               {8.0, 16}, {9.9, 16}, {10.0, 41},  {11.999, 41}, {12.0, 235}, {12.999, 235}, {13.0, 16}};
  for (const auto& s : shown) {
    SCOPED_TRACE(s.Seconds);
    TFrame frame = MakeFrame(16, 16, AV_PIX_FMT_YUV420P, 16, 128, 128);
    const int drawn = overlay.Apply(frame.get(), static_cast<int64_t>(s.Seconds * 1e6 + 0.5));
    EXPECT_EQ(drawn, s.Luma == 16 ? 0 : 1);
    EXPECT_NEAR(Sample(*frame, 0, 1, 1), s.Luma, 1);
  }
  // Long past subpictures are forgotten as the pictures move on.
  EXPECT_EQ(overlay.Count(), 1u);
  overlay.Flush();
  EXPECT_EQ(overlay.Count(), 0u);
}

// A DVD subpicture unit: a 2x2 picture of colour 1 at (x, y), shown from its
// packet's time for stopMs, with colour 1's contrast (0 hides it).
std::vector<uint8_t> SubpictureUnit(int x, int y, int contrast, int stopMs) {
  // Pixel data: one line per field, two pixels of colour 1 ("2 x colour 1"),
  // then padding so that a unit cut after 12 bytes is still incomplete.
  std::vector<uint8_t> unit = {0, 0, 0, 0, 0x90, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const int first = static_cast<int>(unit.size());
  const int x2 = x + 1, y2 = y + 1;
  std::vector<uint8_t> start = {0,
                                0,
                                0,
                                0,  // date, next sequence
                                0x03,
                                0x32,
                                0x10,  // colours 3..0 -> palette entries 3..0
                                0x04,
                                0xFF,
                                static_cast<uint8_t>(contrast << 4),  // contrast of colours 3..0
                                0x05,
                                static_cast<uint8_t>(x >> 4),
                                static_cast<uint8_t>((x & 0xF) << 4 | x2 >> 8),
                                static_cast<uint8_t>(x2),
                                static_cast<uint8_t>(y >> 4),
                                static_cast<uint8_t>((y & 0xF) << 4 | y2 >> 8),
                                static_cast<uint8_t>(y2),
                                0x06,
                                0x00,
                                0x04,
                                0x00,
                                0x05,  // field lines at 4 and 5
                                0x01,
                                0xFF};
  const int second = first + static_cast<int>(start.size());
  start[2] = static_cast<uint8_t>(second >> 8);
  start[3] = static_cast<uint8_t>(second);
  unit.insert(unit.end(), start.begin(), start.end());
  const int delay = stopMs * 90 / 1024;
  const std::vector<uint8_t> stop = {static_cast<uint8_t>(delay >> 8),
                                     static_cast<uint8_t>(delay),
                                     static_cast<uint8_t>(second >> 8),
                                     static_cast<uint8_t>(second),
                                     0x02,
                                     0xFF};
  unit.insert(unit.end(), stop.begin(), stop.end());
  unit[0] = static_cast<uint8_t>(unit.size() >> 8);
  unit[1] = static_cast<uint8_t>(unit.size());
  unit[2] = static_cast<uint8_t>(first >> 8);
  unit[3] = static_cast<uint8_t>(first);
  return unit;
}

class SubpictureDecoding : public ::testing::Test {
 protected:
  void SetUp() override {
    // Entry 1 is red.
    ASSERT_TRUE(OpenDvdSubtitles(overlay, {720, 576}, "000000,ff0000,0000ff,ffffff,0,0,0,0,0,0,0,0,0,0,0,0"))
        << overlay.LastErrorMessage();
  }

  bool Feed(std::vector<uint8_t> bytes, int64_t pts) {
    AVPacket* packet = av_packet_alloc();
    av_new_packet(packet, static_cast<int>(bytes.size()));
    std::memcpy(packet->data, bytes.data(), bytes.size());
    packet->pts = pts;
    const bool fed = overlay.Feed(packet);
    av_packet_free(&packet);
    return fed;
  }

  // The luma and Cr at the subpicture's place (100, 200) in a 720x576
  // picture at seconds.
  std::pair<int, int> Shown(double seconds) {
    TFrame frame = MakeFrame(720, 576, AV_PIX_FMT_YUV420P, 16, 128, 128);
    overlay.Apply(frame.get(), static_cast<int64_t>(seconds * 1e6));
    return {Sample(*frame, 0, 100, 200), Sample(*frame, 2, 50, 100)};
  }

  TSubpictureOverlay overlay;
};

TEST_F(SubpictureDecoding, UnitsShowInTheirPaletteColourForTheirTime) {
  ASSERT_TRUE(Feed(SubpictureUnit(100, 200, 0xF, 2000), 90000));
  EXPECT_EQ(Shown(0.9), std::make_pair(16, 128));
  EXPECT_EQ(Shown(1.1), std::make_pair(81, 240));  // red from the palette
  EXPECT_EQ(Shown(2.9), std::make_pair(81, 240));
  EXPECT_EQ(Shown(3.1), std::make_pair(16, 128));
}

TEST_F(SubpictureDecoding, AnInvisibleUnitClearsTheOneBefore) {
  ASSERT_TRUE(Feed(SubpictureUnit(100, 200, 0xF, 5000), 90000));
  ASSERT_TRUE(Feed(SubpictureUnit(100, 200, 0x0, 5000), 3 * 90000));
  EXPECT_EQ(Shown(2.9).first, 81);
  EXPECT_EQ(Shown(3.1).first, 16);
}

TEST_F(SubpictureDecoding, AUnitSplitOverPacketsTakesTheTimeOfItsFirst) {
  const std::vector<uint8_t> unit = SubpictureUnit(100, 200, 0xF, 2000);
  ASSERT_TRUE(Feed({unit.begin(), unit.begin() + 12}, 90000));
  EXPECT_EQ(overlay.Count(), 0u);
  ASSERT_TRUE(Feed({unit.begin() + 12, unit.end()}, AV_NOPTS_VALUE));
  EXPECT_EQ(overlay.Count(), 1u);
  EXPECT_EQ(Shown(1.1).first, 81);
  EXPECT_EQ(Shown(3.1).first, 16);
}

TEST_F(SubpictureDecoding, BrokenUnitsAreSkipped) {
  Feed({0x00, 0x08, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}, 90000);
  Feed({0x00, 0x0C, 0x00, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x20}, 90000);
  // The overlay goes on with the next unit.
  ASSERT_TRUE(Feed(SubpictureUnit(100, 200, 0xF, 2000), 2 * 90000));
  EXPECT_EQ(Shown(2.5).first, 81);
}

TEST_F(SubpictureDecoding, APictureIsSettledOnceTheInputIsReadASecondPastIt) {
  AVPacket* packet = av_packet_alloc();
  packet->dts = 10 * 90000;
  overlay.NoteDemuxed(packet, {1, 90000});
  packet->dts = 9 * 90000;  // an earlier packet of another stream does not move it back
  overlay.NoteDemuxed(packet, {1, 90000});
  av_packet_free(&packet);
  EXPECT_TRUE(overlay.IsSettled(9000000));
  EXPECT_FALSE(overlay.IsSettled(9000001));
  overlay.NoteInputEnd();
  EXPECT_TRUE(overlay.IsSettled(60000000));
  overlay.Flush();
  EXPECT_FALSE(overlay.IsSettled(0));
  EXPECT_TRUE(TSubpictureOverlay().IsSettled(0));
}

TEST(SubpictureOverlayOpen, RefusesStreamsItCannotDecode) {
  TSubpictureOverlay overlay;
  AVCodecParameters* parameters = avcodec_parameters_alloc();
  parameters->codec_type = AVMEDIA_TYPE_VIDEO;
  parameters->codec_id = AV_CODEC_ID_MPEG2VIDEO;
  EXPECT_FALSE(overlay.Open(parameters, {1, 90000}, "", {720, 576}));
  EXPECT_FALSE(overlay.LastErrorMessage().empty());
  parameters->codec_type = AVMEDIA_TYPE_SUBTITLE;
  parameters->codec_id = AV_CODEC_ID_DVD_SUBTITLE;
  EXPECT_FALSE(overlay.Open(parameters, {0, 1}, "", {720, 576}));
  EXPECT_FALSE(overlay.IsOpen());
  avcodec_parameters_free(&parameters);
  AVPacket* packet = av_packet_alloc();
  EXPECT_FALSE(overlay.Feed(packet));
  av_packet_free(&packet);
}

TEST(SubpictureOverlayOpen, DvdCanvasIsTheFullFrameOfTheNorm) {
  const struct {
    int Width, Height;
    TSubpictureCanvas Canvas;
  } cases[] = {{720, 576, {720, 576}}, {352, 288, {720, 576}}, {352, 576, {720, 576}},
               {704, 480, {720, 480}}, {352, 240, {720, 480}}, {1920, 1080, {1920, 1080}}};
  for (const auto& c : cases) {
    const TSubpictureCanvas canvas = DvdSubpictureCanvas(c.Width, c.Height);
    EXPECT_EQ(canvas.Width, c.Canvas.Width) << c.Width << "x" << c.Height;
    EXPECT_EQ(canvas.Height, c.Canvas.Height) << c.Width << "x" << c.Height;
  }
}

}  // namespace
