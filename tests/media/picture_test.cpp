/*
 * Exercises a picture-to-bitmap converter and the snapshot writers built on its bitmaps. Helpers
 * build libav frames with known layouts and fill them with patterns that survive a trip through
 * RGB. They also measure per-byte differences between planes and decode encoded bytes back with
 * libavcodec. Converter tests run a picture through PictureToBitmap, optionally edit the bitmap,
 * and come back through BitmapToPicture. Along the way they check depth, layout, buffer reuse,
 * scaling and error states. Snapshot tests compare BMP and JPEG bytes with expected headers or
 * decoder output, then check which files SaveSnapshot leaves in a per-test temporary folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/Bitmap.h"
#include "media/PictureConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Deleter for TFramePtr: av_frame_free takes the pointer's address, so the copy in the parameter
// is what gets freed and nulled.
struct TFrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using TFramePtr = std::unique_ptr<AVFrame, TFrameFree>;

// Allocates a frame whose planes come from av_frame_get_buffer with the given alignment, and
// throws if allocation fails. An alignment of 1 gives packed rows with no padding, such as a line
// size of 192 for 64 BGR24 pixels.
TFramePtr NewFrame(int width, int height, AVPixelFormat format, int align = 32) {
  TFramePtr frame(av_frame_alloc());
  frame->width = width;
  frame->height = height;
  frame->format = format;
  if (av_frame_get_buffer(frame.get(), align) < 0) throw std::runtime_error("frame allocation");
  // The scaler reads the padding behind odd sizes; keep it defined.
  for (int plane = 0; plane < 4 && frame->buf[plane]; ++plane) std::fill_n(frame->buf[plane]->data, frame->buf[plane]->size, 0);
  return frame;
}

// A packed picture with the given line size, and room behind its last line.
TFramePtr NewPackedFrame(int width, int height, AVPixelFormat format, int lineSize) {
  // Only plane 0 is set up here, so the line size can be any value a test wants, such as 992 for a
  // 320-pixel BGR24 row.
  TFramePtr frame(av_frame_alloc());
  frame->width = width;
  frame->height = height;
  frame->format = format;
  // The buffer is zeroed and belongs to the frame, so the TFrameFree deleter releases it through
  // buf[0]; the extra 256 bytes cover reads past the last row.
  frame->buf[0] = av_buffer_allocz(static_cast<size_t>(lineSize) * height + 256);
  frame->data[0] = frame->buf[0]->data;
  frame->linesize[0] = lineSize;
  return frame;
}

// A smooth pattern whose colours all lie inside the RGB range, so that a
// round trip through RGB loses nothing to clipping.
void FillGradient(AVFrame& frame) {
  const int w = frame.width, h = frame.height;
  for (int y = 0; y < h; ++y) {
    // Luma rises from 64 at the top-left corner toward 191. For 320 x 240 at x = 319, y = 239 it
    // is 64 + 128 * 558 / 560 = 191.
    for (int x = 0; x < w; ++x) frame.data[0][y * frame.linesize[0] + x] = static_cast<uint8_t>(64 + 128 * (x + y) / (w + h));
  }
  // Chroma planes of 4:2:0 are half size rounded up, so a 719-pixel width gives 360 chroma
  // columns.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      // U varies with x and V with y, both within 112 to 143, e.g. x = 159 of 160 gives 112 + 31 =
      // 143.
      frame.data[1][y * frame.linesize[1] + x] = static_cast<uint8_t>(112 + 32 * x / cw);
      frame.data[2][y * frame.linesize[2] + x] = static_cast<uint8_t>(112 + 32 * y / ch);
    }
  }
}

// Left half one colour, right half another (packed 3-byte pixels).
void FillHalves(AVFrame& frame, const uint8_t left[3], const uint8_t right[3]) {
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      // Pixels with x below width / 2 take the left colour, so a 320-pixel row has 160 left and
      // 160 right pixels; the frame must hold 3-byte packed pixels.
      std::copy(x < frame.width / 2 ? left : right, (x < frame.width / 2 ? left : right) + 3,
                frame.data[0] + y * frame.linesize[0] + 3 * x);
    }
  }
}

// Largest and average absolute byte difference found by PlaneDiff.
struct TDiff {
  int Max = 0;
  double Mean = 0;
};

// Compares width bytes in each of height rows, each side stepping by its own stride, so padding
// behind the rows is ignored.
TDiff PlaneDiff(const uint8_t* a, int aStride, const uint8_t* b, int bStride, int width, int height) {
  TDiff diff;
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int d = std::abs(a[y * aStride + x] - b[y * bStride + x]);
      diff.Max = std::max(diff.Max, d);
      sum += d;
    }
  }
  // The mean is over every compared byte, not per pixel, so for packed formats width is already a
  // byte count.
  diff.Mean = sum / (static_cast<double>(width) * height);
  return diff;
}

// The bitmap in BGR24 rows: what both snapshot encoders start from.
TBitmap GradientBitmap(int width, int height) {
  TBitmap bitmap(width, height, AV_PIX_FMT_BGR24);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = bitmap.Row(y) + 3 * x;
      // Blue follows x, green follows y and red falls along the diagonal, all between 40 and 200.
      // For a 719-pixel width, x = 718 gives blue 40 + 159 = 199.
      pixel[0] = static_cast<uint8_t>(40 + 160 * x / width);
      pixel[1] = static_cast<uint8_t>(40 + 160 * y / height);
      pixel[2] = static_cast<uint8_t>(200 - 160 * (x + y) / (width + height));
    }
  }
  return bitmap;
}

// Decodes one file's bytes with the library's own decoder, as BGR24.
TFramePtr DecodeToBGR24(AVCodecID codecId, const std::vector<uint8_t>& bytes) {
  // Opens a decoder for the codec, sends the whole file as one packet and receives a single frame.
  // Errors throw runtime_error.
  const AVCodec* codec = avcodec_find_decoder(codecId);
  if (!codec) throw std::runtime_error("no decoder");
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (avcodec_open2(context, codec, nullptr) < 0) throw std::runtime_error("decoder open");
  AVPacket* packet = av_packet_alloc();
  av_new_packet(packet, static_cast<int>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), packet->data);
  TFramePtr decoded(av_frame_alloc());
  int result = avcodec_send_packet(context, packet);
  // Sending a null packet starts draining, so the decoder hands out the frame for the only packet
  // instead of waiting for more input.
  if (result >= 0) avcodec_send_packet(context, nullptr);
  if (result >= 0) result = avcodec_receive_frame(context, decoded.get());
  // The packet and context are released before the result is checked, so a decoding failure does
  // not leave them allocated.
  av_packet_free(&packet);
  avcodec_free_context(&context);
  if (result < 0) throw std::runtime_error("decoding failed");

  // The scaler keeps the decoded size and only changes the format to BGR24, with accurate
  // rounding, so decoder output compares directly against a BGR24 bitmap.
  TFramePtr bgr = NewFrame(decoded->width, decoded->height, AV_PIX_FMT_BGR24);
  SwsContext* sws = sws_getContext(decoded->width, decoded->height, static_cast<AVPixelFormat>(decoded->format),
                                   decoded->width, decoded->height, AV_PIX_FMT_BGR24, SWS_BICUBIC | SWS_ACCURATE_RND,
                                   nullptr, nullptr, nullptr);
  sws_scale(sws, decoded->data, decoded->linesize, 0, decoded->height, bgr->data, bgr->linesize);
  sws_freeContext(sws);
  return bgr;
}

TDiff BitmapDiff(const TBitmap& bitmap, const AVFrame& bgr) {
  // Compares RowBytes bytes per row over the bitmap's height, so the bitmap's row padding is
  // skipped; the frame must be BGR24 at the bitmap's size.
  return PlaneDiff(bitmap.Bits(), bitmap.Stride(), bgr.data[0], bgr.linesize[0], bitmap.RowBytes(), bitmap.Height());
}

// Error texts the converter is expected to report word for word after a failed conversion in each
// direction.
const char* const TO_RGB_FAILED = "Cannot initialize the toRGB conversion context";
const char* const FROM_RGB_FAILED = "Cannot initialize the fromRGB conversion context";

// ---------------------------------------------------------------- depths

// Red, green, blue and white bands in every depth, as the bytes of one pixel
// (bands wide enough that the scaler's chroma steps stay inside them).
TEST(PictureConverterDepth, EachDepthGivesItsPixelLayout) {
  // One row per accepted bit count: the depth it reports, the bitmap pixel format it picks and the
  // expected bytes of one pixel in each band.
  const struct {
    int Bits;
    int BitsPixel;
    AVPixelFormat Format;
    std::vector<std::vector<uint8_t>> Pixels;  // red, green, blue, white
  } cases[] = {
      {8, 8, AV_PIX_FMT_BGR8, {{0x07}, {0x38}, {0xC0}, {0xFF}}},
      {15, 16, AV_PIX_FMT_BGR555LE, {{0x1F, 0x00}, {0xE0, 0x03}, {0x00, 0x7C}, {0xFF, 0x7F}}},
      {16, 16, AV_PIX_FMT_BGR565LE, {{0x1F, 0x00}, {0xE0, 0x07}, {0x00, 0xF8}, {0xFF, 0xFF}}},
      {24, 24, AV_PIX_FMT_BGR24, {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}}},
      {32, 32, AV_PIX_FMT_BGRA, {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {255, 255, 255, 255}}},
  };
  // Bands are given as RGB because the source frame is RGB24, while the expected pixels are laid
  // out in each target format's own order.
  const uint8_t bands[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};  // RGB
  const int band = 16;
  // Four 16-pixel bands make a 64 x 8 picture, so each band is wide enough that chroma steps at
  // its edges leave its centre alone.
  TFramePtr frame = NewFrame(4 * band, 8, AV_PIX_FMT_RGB24);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 4 * band; ++x) {
      std::copy(bands[x / band], bands[x / band] + 3, frame->data[0] + y * frame->linesize[0] + 3 * x);
    }
  }
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.Bits);
    TFormatConverter converter;
    converter.SetBitsPixel(entry.Bits);
    EXPECT_EQ(converter.BitsPixel(), entry.BitsPixel);
    EXPECT_EQ(converter.PixelFormat(), entry.Format);
    ASSERT_TRUE(converter.PictureToBitmap(*frame, true)) << converter.LastErrorMessage();
    const TBitmap& bitmap = converter.Bitmap();
    EXPECT_EQ(bitmap.PixelFormat(), entry.Format);
    EXPECT_EQ(bitmap.BitsPixel(), entry.BitsPixel);
    // Bitmap rows are rounded up to four bytes. Here 64 pixels give 192 bytes at 24 bits, 256 at
    // 32, 128 at 15 or 16 and 64 at 8, all already multiples of four.
    EXPECT_EQ(bitmap.Stride(), (4 * band * entry.BitsPixel / 8 + 3) / 4 * 4);
    EXPECT_EQ(converter.Descriptor().BitsPixel, entry.BitsPixel);
    const size_t bytes = entry.Pixels[0].size();
    for (int y : {0, 7}) {
      for (int b = 0; b < 4; ++b) {
        // Samples the middle of each band, x = 8, 24, 40 and 56, in the first and last row.
        const int x = b * band + band / 2;
        std::vector<uint8_t> pixel(bitmap.Row(y) + x * bytes, bitmap.Row(y) + (x + 1) * bytes);
        EXPECT_EQ(pixel, entry.Pixels[b]) << "band " << b << " row " << y;
      }
    }
  }
}

TEST(PictureConverterDepth, InvalidBitCountsThrowAndKeepTheDepth) {
  TFormatConverter converter;
  // Each rejected value must throw invalid_argument with its number in the message and leave the
  // converter at its starting depth of 24 bits in BGR24.
  for (int bits : {12, 0, -24, 1, 64}) {
    try {
      converter.SetBitsPixel(bits);
      ADD_FAILURE() << bits << " accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), "Invalid BitsPixel " + std::to_string(bits));
    }
    EXPECT_EQ(converter.BitsPixel(), 24);
    EXPECT_EQ(converter.PixelFormat(), AV_PIX_FMT_BGR24);
  }
}

TEST(PictureConverterDepth, ChangingTheDepthDropsThePictureAndSameDepthKeepsIt) {
  TFramePtr frame = NewFrame(64, 48, AV_PIX_FMT_YUV420P);
  FillGradient(*frame);
  TFormatConverter converter;
  ASSERT_TRUE(converter.PictureToBitmap(*frame, true));
  // Asking again for the current depth must not drop the converted picture.
  converter.SetBitsPixel(24);
  EXPECT_TRUE(converter.HasPicture());

  // A new depth drops the picture and the descriptor's pixel pointer, yet the bitmap already takes
  // the new format; copying without a picture is a logic_error.
  converter.SetBitsPixel(16);
  EXPECT_FALSE(converter.HasPicture());
  EXPECT_EQ(converter.Descriptor().Bits, nullptr);
  EXPECT_EQ(converter.Bitmap().PixelFormat(), AV_PIX_FMT_BGR565LE);
  EXPECT_THROW(converter.CopyToBitmap(), std::logic_error);

  // 15 and 16 both count 16 bits a pixel but are different depths.
  converter.SetBitsPixel(15);
  EXPECT_EQ(converter.PixelFormat(), AV_PIX_FMT_BGR555LE);
  EXPECT_EQ(converter.BitsPixel(), 16);
  converter.SetBitsPixel(16);
  EXPECT_EQ(converter.PixelFormat(), AV_PIX_FMT_BGR565LE);
}

// ---------------------------------------------------------------- layout

// When the picture already is laid out like the bitmap the converter points
// at the caller's pixels; any difference sends it through the own buffer.
TEST(PictureConverterLayout, OnlyAnExactBitmapLayoutSkipsTheConversion) {
  // Each row names a picture layout and whether the converter must convert it into its own buffer
  // rather than point at the frame's pixels. A LineSize of 0 means a planar frame from NewFrame.
  const struct {
    int Width, Height;
    AVPixelFormat Format;
    int LineSize;  // of a packed picture
    bool Converted;
  } cases[] = {
      {320, 240, AV_PIX_FMT_BGR24, 960, false},
      {320, 240, AV_PIX_FMT_BGR24, 992, true},   // padded lines
      {321, 240, AV_PIX_FMT_BGR24, 964, true},   // odd width, even with the bitmap's line size
      {320, 241, AV_PIX_FMT_BGR24, 960, true},   // odd height
      {320, 240, AV_PIX_FMT_RGB24, 960, true},   // another format
      {320, 240, AV_PIX_FMT_BGRA, 1280, true},
      {320, 240, AV_PIX_FMT_YUV420P, 0, true},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(std::to_string(entry.Width) + "x" + std::to_string(entry.Height) + " " +
                 av_get_pix_fmt_name(entry.Format) + " line " + std::to_string(entry.LineSize));
    TFramePtr frame = entry.LineSize ? NewPackedFrame(entry.Width, entry.Height, entry.Format, entry.LineSize)
                                     : NewFrame(entry.Width, entry.Height, entry.Format);
    // A repeating byte pattern fills every plane, padding included, so rows differ and copies from
    // the wrong place show up in the diffs.
    for (int plane = 0; plane < 4 && frame->buf[plane]; ++plane) {
      for (size_t i = 0; i < frame->buf[plane]->size; ++i) frame->buf[plane]->data[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    TFormatConverter converter;
    ASSERT_TRUE(converter.PictureToBitmap(*frame, true)) << converter.LastErrorMessage();
    const TBitmapDescriptor& descriptor = converter.Descriptor();
    const TBitmap& bitmap = converter.Bitmap();
    EXPECT_EQ(bitmap.Width(), entry.Width);
    EXPECT_EQ(bitmap.Height(), entry.Height);
    // Bitmap rows are 3 bytes a pixel rounded up to four: 960 for 320 pixels and 964 for 321.
    EXPECT_EQ(bitmap.Stride(), (entry.Width * 3 + 3) / 4 * 4);
    // Only the unconverted case may point the descriptor at the frame's own pixels, and only then
    // is no own buffer allocated.
    EXPECT_EQ(descriptor.Bits == frame->data[0], !entry.Converted);
    EXPECT_EQ(converter.BufferSize() > 0, entry.Converted);
    EXPECT_EQ(descriptor.Type, 0);
    EXPECT_EQ(descriptor.Width, entry.Width);
    EXPECT_EQ(descriptor.Height, entry.Height);
    EXPECT_EQ(descriptor.Planes, 1);
    EXPECT_EQ(descriptor.BitsPixel, 24);
    if (entry.Converted) {
      EXPECT_GT(descriptor.WidthBytes, bitmap.RowBytes());  // room behind each line for the scaler
    } else {
      // Pointing at the picture, the descriptor takes the frame's 960-byte lines unchanged.
      EXPECT_EQ(descriptor.WidthBytes, 960);
    }
    // The current picture and the bitmap hold the same rows.
    EXPECT_EQ(PlaneDiff(bitmap.Bits(), bitmap.Stride(), descriptor.Bits, descriptor.WidthBytes, bitmap.RowBytes(),
                        entry.Height).Max, 0);
    if (entry.Format == AV_PIX_FMT_BGR24) {
      // Same format: the bitmap rows are the picture rows, however they lay.
      EXPECT_EQ(PlaneDiff(bitmap.Bits(), bitmap.Stride(), frame->data[0], frame->linesize[0], entry.Width * 3,
                          entry.Height).Max, 0);
    }
  }
}

TEST(PictureConverterLayout, WithoutCopyTheBitmapIsSizedButNotFilled) {
  // Alignment 1 makes the buffer exactly 64 * 48 * 3 contiguous bytes, so the fill below covers
  // every pixel.
  TFramePtr frame = NewFrame(64, 48, AV_PIX_FMT_BGR24, 1);
  std::fill(frame->data[0], frame->data[0] + 64 * 48 * 3, 200);
  TFormatConverter converter;
  ASSERT_TRUE(converter.PictureToBitmap(*frame, false));
  EXPECT_EQ(converter.Bitmap().Width(), 64);
  // With copy set to false the bitmap has the picture's size but still holds zeros until
  // CopyToBitmap fills it.
  EXPECT_EQ(converter.Bitmap().Row(10)[10], 0);
  converter.CopyToBitmap();
  EXPECT_EQ(converter.Bitmap().Row(10)[10], 200);
}

// ---------------------------------------------------------------- round trips

TEST(PictureConverterRoundTrip, Yuv420pThroughTheBitmapComesBackClose) {
  // A 4:3 size, an odd size whose chroma planes round up, and the smallest 4:2:0 picture, each at
  // both 24 and 32 bits.
  for (auto [width, height] : {std::pair{320, 240}, std::pair{719, 479}, std::pair{2, 2}}) {
    for (int bits : {24, 32}) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(bits));
      TFramePtr source = NewFrame(width, height, AV_PIX_FMT_YUV420P);
      FillGradient(*source);
      TFormatConverter converter;
      converter.SetBitsPixel(bits);
      ASSERT_TRUE(converter.PictureToBitmap(*source, true)) << converter.LastErrorMessage();
      EXPECT_EQ(converter.Bitmap().Width(), width);
      EXPECT_EQ(converter.Bitmap().Height(), height);

      TFramePtr back = NewFrame(width, height, AV_PIX_FMT_YUV420P);
      ASSERT_TRUE(converter.BitmapToPicture(*back)) << converter.LastErrorMessage();
      // Half sizes rounded up, matching the chroma planes FillGradient wrote: 360 x 240 for 719 x
      // 479, 1 x 1 for 2 x 2.
      const int cw = (width + 1) / 2, ch = (height + 1) / 2;
      const TDiff luma = PlaneDiff(source->data[0], source->linesize[0], back->data[0], back->linesize[0], width, height);
      const TDiff u = PlaneDiff(source->data[1], source->linesize[1], back->data[1], back->linesize[1], cw, ch);
      const TDiff v = PlaneDiff(source->data[2], source->linesize[2], back->data[2], back->linesize[2], cw, ch);
      // Bicubic chroma steps cost a few levels at most (the most in the last
      // column of an odd width), a level or two on average.
      for (const TDiff& diff : {luma, u, v}) {
        // Every plane must stay within 8 levels of the source and below 2 on average.
        EXPECT_LE(diff.Max, 8);
        EXPECT_LT(diff.Mean, 2.0);
      }
    }
  }
}

// What a video hook does: convert, edit the bitmap, copy it back, convert
// back into the same picture.
TEST(PictureConverterRoundTrip, HookEditsReachThePicture) {
  for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR24}) {
    SCOPED_TRACE(av_get_pix_fmt_name(format));
    const int width = 160, height = 120;
    // BGR24 with alignment 1 gives 480-byte lines, a multiple of four that equals the bitmap
    // stride, so that picture is used in place.
    TFramePtr frame = NewFrame(width, height, format, format == AV_PIX_FMT_BGR24 ? 1 : 32);
    TFramePtr original = NewFrame(width, height, AV_PIX_FMT_YUV420P);
    FillGradient(*original);
    // Derives the test frame from the YUV gradient so both formats start from the same image.
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, format, SWS_BICUBIC, nullptr,
                                     nullptr, nullptr);
    sws_scale(sws, original->data, original->linesize, 0, height, frame->data, frame->linesize);
    sws_freeContext(sws);
    TFramePtr before = NewFrame(width, height, format);
    // A separate copy of the frame before editing, to compare the untouched rows against
    // afterwards.
    av_frame_copy(before.get(), frame.get());

    TFormatConverter converter;
    ASSERT_TRUE(converter.PictureToBitmap(*frame, true));
    // A packed picture in bitmap layout is edited where it lies.
    EXPECT_EQ(converter.Descriptor().Bits == frame->data[0], format == AV_PIX_FMT_BGR24);
    // A white square in the top-left quarter.
    for (int y = 0; y < height / 2; ++y) std::fill(converter.Bitmap().Row(y), converter.Bitmap().Row(y) + 3 * (width / 2), 255);
    // CopyFromBitmap has to come before BitmapToPicture so the edit reaches what gets converted
    // back.
    converter.CopyFromBitmap();
    ASSERT_TRUE(converter.BitmapToPicture(*frame)) << converter.LastErrorMessage();

    // Inside the square the picture is white, the bottom half is unchanged.
    const uint8_t white = format == AV_PIX_FMT_YUV420P ? 235 : 255;
    // Both sample points, (10, 10) and (50, 50), lie inside the 80 x 60 square.
    EXPECT_NEAR(frame->data[0][10 * frame->linesize[0] + 10], white, 1);
    EXPECT_NEAR(frame->data[0][50 * frame->linesize[0] + 50], white, 1);
    const int lineBytes = format == AV_PIX_FMT_YUV420P ? width : 3 * width;
    // Starts comparing at row 64, four rows below the square, and compares the luma plane or the
    // packed row bytes.
    const int skip = height / 2 + 4;  // past the scaler's reach into the square
    const TDiff rest = PlaneDiff(frame->data[0] + skip * frame->linesize[0], frame->linesize[0],
                                 before->data[0] + skip * before->linesize[0], before->linesize[0], lineBytes,
                                 height - skip);
    EXPECT_LE(rest.Max, 3);
  }
}

// ---------------------------------------------------------------- sizes

TEST(PictureConverterSize, TheBufferGrowsOnceAndIsReused) {
  TFramePtr small = NewFrame(320, 240, AV_PIX_FMT_YUV420P);
  TFramePtr large = NewFrame(640, 480, AV_PIX_FMT_YUV420P);
  FillGradient(*small);
  FillGradient(*large);
  TFormatConverter converter;
  ASSERT_TRUE(converter.PictureToBitmap(*small, true));
  const size_t first = converter.BufferSize();
  // The first buffer must hold at least 320 * 240 * 3 = 230400 bytes.
  EXPECT_GE(first, 320u * 240 * 3);
  ASSERT_TRUE(converter.PictureToBitmap(*large, true));
  const size_t grown = converter.BufferSize();
  EXPECT_GE(grown, 640u * 480 * 3);
  // Growing for 640 x 480 must stay under twice 921600 bytes.
  EXPECT_LT(grown, 2 * 640u * 480 * 3);
  EXPECT_EQ(converter.Bitmap().Width(), 640);
  EXPECT_EQ(converter.Bitmap().Height(), 480);
  // Remembers the grown buffer to check that converting the smaller picture reuses it.
  uint8_t* const buffer = converter.Descriptor().Bits;
  ASSERT_TRUE(converter.PictureToBitmap(*small, true));
  EXPECT_EQ(converter.BufferSize(), grown);
  // The buffer is neither shrunk nor moved when the next picture is smaller; only the bitmap and
  // descriptor sizes change.
  EXPECT_EQ(converter.Descriptor().Bits, buffer);
  EXPECT_EQ(converter.Bitmap().Width(), 320);
  EXPECT_EQ(converter.Descriptor().Width, 320);

  // The smaller picture still comes back right from the larger buffer.
  TFramePtr back = NewFrame(320, 240, AV_PIX_FMT_YUV420P);
  ASSERT_TRUE(converter.BitmapToPicture(*back));
  EXPECT_LE(PlaneDiff(small->data[0], small->linesize[0], back->data[0], back->linesize[0], 320, 240).Max, 3);
}

// Asked for another size, both directions scale: the left half stays red and
// the right half blue wherever the picture ends up.
TEST(PictureConverterSize, ASizeChangeScalesInBothDirections) {
  // BGR byte order, so red is stored as 0, 0, 255 and blue as 255, 0, 0.
  const uint8_t red[3] = {0, 0, 255}, blue[3] = {255, 0, 0};  // BGR
  TFramePtr frame = NewFrame(320, 240, AV_PIX_FMT_BGR24);
  FillHalves(*frame, red, blue);
  TFormatConverter converter;
  // Requests a 160 x 90 bitmap from a 320 x 240 picture, which changes both size and aspect, so
  // the converter must use its own buffer.
  ASSERT_TRUE(converter.PictureToBitmap(PictureOf(*frame), 160, 90, true)) << converter.LastErrorMessage();
  const TBitmap& bitmap = converter.Bitmap();
  ASSERT_EQ(bitmap.Width(), 160);
  ASSERT_EQ(bitmap.Height(), 90);
  EXPECT_NE(converter.Descriptor().Bits, frame->data[0]);
  // Column 20 lies in the left half and column 140 in the right half of the 160-pixel bitmap, away
  // from the colour edge at 80.
  for (int y : {0, 45, 89}) {
    EXPECT_TRUE(std::equal(red, red + 3, bitmap.Row(y) + 3 * 20)) << y;
    EXPECT_TRUE(std::equal(blue, blue + 3, bitmap.Row(y) + 3 * 140)) << y;
  }

  // Converting back into a 640 x 360 picture scales up, from the 160 x 90 bitmap rather than the
  // original frame.
  TFramePtr larger = NewFrame(640, 360, AV_PIX_FMT_YUV420P);
  ASSERT_TRUE(converter.BitmapToPicture(*larger)) << converter.LastErrorMessage();
  TFramePtr check = NewFrame(640, 360, AV_PIX_FMT_BGR24);
  // Point sampling turns the YUV result back into BGR without blending neighbours, so the check
  // sees the converted values.
  SwsContext* sws = sws_getContext(640, 360, AV_PIX_FMT_YUV420P, 640, 360, AV_PIX_FMT_BGR24, SWS_POINT, nullptr,
                                   nullptr, nullptr);
  sws_scale(sws, larger->data, larger->linesize, 0, 360, check->data, check->linesize);
  sws_freeContext(sws);
  for (int y : {0, 180, 359}) {
    // Columns 80 and 560 sit a quarter and three quarters across the 640-pixel row, well inside
    // each half.
    const uint8_t* left = check->data[0] + y * check->linesize[0] + 3 * 80;
    const uint8_t* right = check->data[0] + y * check->linesize[0] + 3 * 560;
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(left[c], red[c], 4) << y;
      EXPECT_NEAR(right[c], blue[c], 4) << y;
    }
  }
}

// ---------------------------------------------------------------- failures

TEST(PictureConverterErrors, UnusablePicturesFailWithTheToRgbText) {
  TFramePtr frame = NewFrame(64, 48, AV_PIX_FMT_YUV420P);
  FillGradient(*frame);
  const struct {
    const char* Name;
    int Width, Height;
    AVPixelFormat Format;
    bool Pixels;
  } cases[] = {
      {"zero width", 0, 48, AV_PIX_FMT_YUV420P, true},
      {"zero height", 64, 0, AV_PIX_FMT_YUV420P, true},
      {"zero size in the bitmap format", 0, 0, AV_PIX_FMT_BGR24, true},
      {"negative size", -64, 48, AV_PIX_FMT_YUV420P, true},
      {"hardware format", 64, 48, AV_PIX_FMT_VAAPI, true},
      {"no format", 64, 48, AV_PIX_FMT_NONE, true},
      {"no pixels", 64, 48, AV_PIX_FMT_YUV420P, false},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.Name);
    TFormatConverter converter;
    // A successful conversion first, so the test can see that the failure drops it.
    ASSERT_TRUE(converter.PictureToBitmap(*frame, true));  // a current picture that the failure must drop
    // PictureOf's result is edited field by field, so only the size, the format or the pixel
    // pointer is wrong in each case.
    TPicture picture = PictureOf(*frame);
    picture.Width = entry.Width;
    picture.Height = entry.Height;
    picture.Format = entry.Format;
    if (!entry.Pixels) picture.Data[0] = nullptr;
    EXPECT_FALSE(converter.PictureToBitmap(picture, true));
    EXPECT_EQ(converter.LastErrorMessage(), TO_RGB_FAILED);
    EXPECT_FALSE(converter.HasPicture());
    EXPECT_EQ(converter.Descriptor().Bits, nullptr);
    // After the failure the converter has no picture, so both the copy back and the conversion
    // back are logic_errors.
    EXPECT_THROW(converter.CopyFromBitmap(), std::logic_error);
    EXPECT_THROW(converter.BitmapToPicture(*frame), std::logic_error);
  }
}

TEST(PictureConverterErrors, UnusableTargetsFailWithTheFromRgbText) {
  TFramePtr frame = NewFrame(64, 48, AV_PIX_FMT_YUV420P);
  FillGradient(*frame);
  TFramePtr target = NewFrame(64, 48, AV_PIX_FMT_YUV420P);
  const struct {
    const char* Name;
    int Width, Height;
    AVPixelFormat Format;
  } cases[] = {
      {"zero size", 0, 0, AV_PIX_FMT_YUV420P},
      {"hardware format", 64, 48, AV_PIX_FMT_VAAPI},
      {"no format", 64, 48, AV_PIX_FMT_NONE},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.Name);
    TFormatConverter converter;
    ASSERT_TRUE(converter.PictureToBitmap(*frame, true));
    // The target keeps its real planes; only the size or format is made unusable.
    TPicture picture = PictureOf(*target);
    picture.Width = entry.Width;
    picture.Height = entry.Height;
    picture.Format = entry.Format;
    EXPECT_FALSE(converter.BitmapToPicture(picture));
    EXPECT_EQ(converter.LastErrorMessage(), FROM_RGB_FAILED);
    // The bitmap side is still usable.
    EXPECT_TRUE(converter.HasPicture());
    EXPECT_TRUE(converter.BitmapToPicture(*target));
  }
}

TEST(PictureConverterErrors, NoPictureYetIsAProgrammingError) {
  // A converter that has never converted a picture throws logic_error from every step that needs
  // one.
  TFormatConverter converter;
  TFramePtr frame = NewFrame(16, 16, AV_PIX_FMT_YUV420P);
  EXPECT_FALSE(converter.HasPicture());
  EXPECT_THROW(converter.CopyToBitmap(), std::logic_error);
  EXPECT_THROW(converter.CopyFromBitmap(), std::logic_error);
  EXPECT_THROW(converter.BitmapToPicture(*frame), std::logic_error);
}

// ---------------------------------------------------------------- BMP

// A 3 x 2 picture: 9 bytes of pixels a row, padded to 12, bottom row first.
TEST(SnapshotBMP, HeaderAndPixelsByteForByte) {
  // At 3 bytes a pixel, each 3-pixel row has 9 bytes, padded to 12.
  TBitmap bitmap(3, 2, AV_PIX_FMT_BGR24);
  const uint8_t top[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const uint8_t bottom[9] = {11, 12, 13, 14, 15, 16, 17, 18, 19};
  std::copy(top, top + 9, bitmap.Row(0));
  std::copy(bottom, bottom + 9, bitmap.Row(1));
  // 14 + 40 + 24 = 78 bytes in all. The two rows take 24 bytes, and pixels start after the 54
  // header bytes.
  const std::vector<uint8_t> expected = {
      'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,             // file header: size 78, pixels at 54
      40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,          // info header: 40 bytes, 3 x 2, 1 plane, 24 bits
      0, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,           // uncompressed, 24 bytes of pixels
      0, 0, 0, 0, 0, 0, 0, 0,                                    // no palette
      11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0,               // bottom row
      1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0,                        // top row
  };
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(EncodeBMP(bitmap, bytes, error)) << error;
  EXPECT_EQ(bytes, expected);

  // A 32-bit bitmap is written as the same 24-bit file.
  TBitmap bgra;
  ASSERT_TRUE(ConvertBitmap(bitmap, AV_PIX_FMT_BGRA, bgra, error)) << error;
  // Converting to BGRA fills the fourth byte of each pixel, here the first pixel of row 1, with
  // 255.
  EXPECT_EQ(bgra.Row(1)[3], 255);
  std::vector<uint8_t> fromBgra;
  ASSERT_TRUE(EncodeBMP(bgra, fromBgra, error)) << error;
  EXPECT_EQ(fromBgra, expected);
}

// The library's own BMP reader sees the picture the bitmap holds, at an odd
// size and from a 16-bit bitmap too.
TEST(SnapshotBMP, ALibraryDecoderReadsThePicture) {
  // An odd width of 719 gives 2157 pixel bytes a row, which must be padded in the file and read
  // back correctly.
  TBitmap gradient = GradientBitmap(719, 479);
  std::string error;
  TBitmap rgb565;
  ASSERT_TRUE(ConvertBitmap(gradient, AV_PIX_FMT_BGR565LE, rgb565, error)) << error;
  for (const TBitmap* bitmap : {&gradient, &rgb565}) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(EncodeBMP(*bitmap, bytes, error)) << error;
    TFramePtr decoded = DecodeToBGR24(AV_CODEC_ID_BMP, bytes);
    ASSERT_EQ(decoded->width, 719);
    ASSERT_EQ(decoded->height, 479);
    const TDiff diff = BitmapDiff(gradient, *decoded);
    // The 24-bit file must decode exactly. The 16-bit bitmap keeps fewer bits a channel, so up to
    // 7 levels of difference are allowed.
    EXPECT_LE(diff.Max, bitmap == &gradient ? 0 : 7) << av_get_pix_fmt_name(bitmap->PixelFormat());
  }
  std::vector<uint8_t> bytes;
  // An empty bitmap is refused with a fixed message and no bytes are expected.
  EXPECT_FALSE(EncodeBMP(TBitmap(), bytes, error));
  EXPECT_EQ(error, "The picture is empty");
}

// ---------------------------------------------------------------- JPEG

TEST(SnapshotJPEG, DecodesToTheSamePictureWithinJpegLoss) {
  TBitmap gradient = GradientBitmap(719, 479);
  std::string error;
  TBitmap bgra;
  ASSERT_TRUE(ConvertBitmap(gradient, AV_PIX_FMT_BGRA, bgra, error));
  for (const TBitmap* bitmap : {&gradient, &bgra}) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(EncodeJPEG(*bitmap, bytes, error)) << error;
    ASSERT_GT(bytes.size(), 4u);
    // A JPEG stream must begin with the two start-of-image bytes and end with the two end-of-image
    // bytes.
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
    TFramePtr decoded = DecodeToBGR24(AV_CODEC_ID_MJPEG, bytes);
    ASSERT_EQ(decoded->width, 719);
    ASSERT_EQ(decoded->height, 479);
    const TDiff diff = BitmapDiff(gradient, *decoded);
    // JPEG is lossy, so the check allows an average under 2 levels and no byte off by more than
    // 16, for both the BGR24 and BGRA sources.
    EXPECT_LT(diff.Mean, 2.0);
    EXPECT_LE(diff.Max, 16);
  }
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(EncodeJPEG(TBitmap(), bytes, error));
  EXPECT_EQ(error, "The picture is empty");
}

// ---------------------------------------------------------------- files

class SnapshotFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing Xs in place, so the pattern must be a writable array; a failed
    // assertion here stops the test before it runs.
    char pattern[] = "/tmp/picture-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  // Removes the folder and everything in it, whatever the test left behind.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  // File names in the folder, sorted so tests can compare them with a fixed list.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The whole file as bytes; a missing file reads as an empty string.
  static std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  std::string folder_;
};

TEST_F(SnapshotFile, TheExtensionChoosesTheFormat) {
  const TBitmap bitmap = GradientBitmap(32, 24);
  // Each name is saved and must start with the listed bytes: the BMP signature for any case of the
  // .bmp extension, and JPEG for every other name, including .png, no extension, and .bmp followed
  // by .jpg.
  const struct {
    const char* Name;
    const char* Magic;
  } cases[] = {
      {"a.bmp", "BM"}, {"b.BMP", "BM"}, {"c.Bmp", "BM"}, {"d.jpg", "\xFF\xD8\xFF"},
      {"e.jpeg", "\xFF\xD8\xFF"}, {"f.png", "\xFF\xD8\xFF"}, {"g", "\xFF\xD8\xFF"}, {"h.bmp.jpg", "\xFF\xD8\xFF"},
  };
  for (const auto& entry : cases) {
    std::string error;
    ASSERT_TRUE(SaveSnapshot(bitmap, Path(entry.Name), false, error)) << entry.Name << ": " << error;
    // rfind at position 0 only matches at the start, so this checks that the file begins with the
    // expected bytes.
    EXPECT_EQ(Read(Path(entry.Name)).rfind(entry.Magic, 0), 0u) << entry.Name;
  }
  // One file per case and nothing else means no temporary file is left after each save.
  EXPECT_EQ(Names().size(), std::size(cases));  // no temporary file left behind
}

TEST_F(SnapshotFile, AnExistingFileIsReplacedOnlyWhenAsked) {
  const TBitmap bitmap = GradientBitmap(32, 24);
  for (const char* name : {"shot.bmp", "shot.jpg"}) {
    SCOPED_TRACE(name);
    // A placeholder file that a save without permission to replace must leave untouched.
    std::ofstream(Path(name)) << "keep me";
    std::string error;
    // Without the replace flag, saving over an existing file fails with a message that quotes the
    // path.
    EXPECT_FALSE(SaveSnapshot(bitmap, Path(name), false, error));
    EXPECT_EQ(error, "The file \"" + Path(name) + "\" already exists");
    EXPECT_EQ(Read(Path(name)), "keep me");

    // With the replace flag the same save succeeds and writes a real picture over the placeholder.
    ASSERT_TRUE(SaveSnapshot(bitmap, Path(name), true, error)) << error;
    EXPECT_NE(Read(Path(name)), "keep me");
    EXPECT_GT(Read(Path(name)).size(), 100u);
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"shot.bmp", "shot.jpg"}));
}

TEST_F(SnapshotFile, FailuresLeaveNothingBehind) {
  std::string error;
  const std::string missing = Path("no-such-folder/shot.bmp");
  // Saving into a folder that does not exist fails with a message that starts with the quoted
  // path.
  EXPECT_FALSE(SaveSnapshot(GradientBitmap(8, 8), missing, false, error));
  EXPECT_EQ(error.rfind("Cannot create \"" + missing + "\": ", 0), 0u) << error;

  // Empty bitmaps fail with or without the replace flag, and neither creates a file.
  EXPECT_FALSE(SaveSnapshot(TBitmap(), Path("empty.bmp"), false, error));
  EXPECT_EQ(error, "The picture is empty");
  EXPECT_FALSE(SaveSnapshot(TBitmap(), Path("empty.jpg"), true, error));

  // A folder in the way cannot be replaced by a file, even when asked.
  std::filesystem::create_directory(Path("taken.bmp"));
  // A directory with the target's name makes the save fail even with the replace flag.
  EXPECT_FALSE(SaveSnapshot(GradientBitmap(8, 8), Path("taken.bmp"), true, error));
  EXPECT_TRUE(std::filesystem::is_directory(Path("taken.bmp")));
  // After all these failures the folder holds only the directory the test made, with no partial or
  // temporary files.
  EXPECT_EQ(Names(), (std::vector<std::string>{"taken.bmp"}));
}

}  // namespace
