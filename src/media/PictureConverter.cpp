#include "media/PictureConverter.h"

#include <climits>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace {

struct TDepth {
  int Depth;
  int BitsPixel;
  AVPixelFormat PixelFormat;
};

const TDepth DEPTHS[] = {
    {8, 8, AV_PIX_FMT_BGR8},      {15, 16, AV_PIX_FMT_BGR555LE}, {16, 16, AV_PIX_FMT_BGR565LE},
    {24, 24, AV_PIX_FMT_BGR24},   {32, 32, AV_PIX_FMT_BGRA},
};

const TDepth* FindDepth(int depth) {
  for (const auto& entry : DEPTHS) {
    if (entry.Depth == depth) return &entry;
  }
  return nullptr;
}

// The scaler reads and writes pixels in pairs and whole blocks, so it runs
// past the end of a line: an odd width takes its last chroma sample from the
// pixel behind the line. The own buffer gives every line room for at least
// one more pixel (aligned for the scaler's vector code) and the last line a
// tail of its own.
constexpr size_t SCALER_TAIL = 256;

int ScalerLineSize(int rowBytes) { return (rowBytes + 4 + 63) / 64 * 64; }

// Fills the pixel behind each line of an odd-width picture with the line's
// last pixel, so the scaler pairs the edge with itself.
void RepeatEdgePixels(const TPicture& picture, int rowBytes, int pixelBytes) {
  if (picture.Width % 2 == 0) return;
  uint8_t* line = picture.Data[0];
  for (int y = 0; y < picture.Height; ++y, line += picture.LineSize[0]) {
    std::memcpy(line + rowBytes, line + rowBytes - pixelBytes, static_cast<size_t>(pixelBytes));
  }
}

const char* const TO_BITMAP_FAILED = "Cannot initialize the toRGB conversion context";
const char* const FROM_BITMAP_FAILED = "Cannot initialize the fromRGB conversion context";

// A size the scaler and the image helpers accept (the libraries' own limit,
// checked here so that a refused size does not also log a library error).
bool UsableSize(int width, int height) {
  return width > 0 && height > 0 &&
         (static_cast<int64_t>(width) + 128) * (static_cast<int64_t>(height) + 128) < INT_MAX / 8;
}

}  // namespace

TPicture PictureOf(AVFrame& frame) {
  TPicture picture;
  for (int plane = 0; plane < 4; ++plane) {
    picture.Data[plane] = frame.data[plane];
    picture.LineSize[plane] = frame.linesize[plane];
  }
  picture.Format = static_cast<AVPixelFormat>(frame.format);
  picture.Width = frame.width;
  picture.Height = frame.height;
  return picture;
}

TFormatConverter::TFormatConverter() { Reset(); }

TFormatConverter::~TFormatConverter() {
  av_free(buffer_);
  sws_freeContext(toBitmap_);
  sws_freeContext(fromBitmap_);
}

void TFormatConverter::Reset() {
  const TDepth* depth = FindDepth(depth_);
  descriptor_ = TBitmapDescriptor();
  ownPicture_ = TPicture();
  current_ = TPicture();
  hasPicture_ = false;
  bitsPixel_ = depth->BitsPixel;
  pixelFormat_ = depth->PixelFormat;
  bitmap_.SetPixelFormat(pixelFormat_);
}

void TFormatConverter::SetBitsPixel(int bits) {
  const TDepth* depth = FindDepth(bits);
  if (!depth) throw std::invalid_argument("Invalid BitsPixel " + std::to_string(bits));
  if (depth->Depth == depth_) return;
  depth_ = depth->Depth;
  Reset();
}

bool TFormatConverter::Fail(const char* text) {
  current_ = TPicture();
  descriptor_ = TBitmapDescriptor();
  hasPicture_ = false;
  lastError_ = text;
  return false;
}

void TFormatConverter::RequirePicture(const char* operation) const {
  if (!hasPicture_) throw std::logic_error(std::string(operation) + " without a converted picture");
}

bool TFormatConverter::PictureToBitmap(const TPicture& picture, bool copy) {
  return PictureToBitmap(picture, picture.Width, picture.Height, copy);
}

bool TFormatConverter::PictureToBitmap(const TPicture& picture, int bitmapWidth, int bitmapHeight, bool copy) {
  // The scaler asserts on formats it does not know, so they are refused here.
  if (!picture.Data[0] || !UsableSize(picture.Width, picture.Height) || !UsableSize(bitmapWidth, bitmapHeight) ||
      !sws_isSupportedInput(picture.Format)) {
    return Fail(TO_BITMAP_FAILED);
  }
  bitmap_.SetSize(bitmapWidth, bitmapHeight);

  // Only a picture laid out exactly like the bitmap (its format and line
  // size, even width and height, no scaling) is used where it lies;
  // everything else goes through the scaler into the own buffer.
  const bool needed = picture.Format != pixelFormat_ || picture.Width % 2 != 0 || picture.Height % 2 != 0 ||
                      bitmapWidth != picture.Width || bitmapHeight != picture.Height ||
                      picture.LineSize[0] != bitmap_.Stride();
  TPicture source = picture;
  if (needed) {
    const int lineSize = ScalerLineSize(bitmap_.RowBytes());
    const size_t size = static_cast<size_t>(lineSize) * static_cast<size_t>(bitmapHeight) + SCALER_TAIL;
    if (size > bufferSize_) {
      av_free(buffer_);
      bufferSize_ = 0;
      buffer_ = static_cast<uint8_t*>(av_mallocz(size));
      if (!buffer_) return Fail("Not enough memory for the picture buffer");
      bufferSize_ = size;
    }
    ownPicture_ = TPicture();
    ownPicture_.Data[0] = buffer_;
    ownPicture_.LineSize[0] = lineSize;
    ownPicture_.Format = pixelFormat_;
    ownPicture_.Width = bitmapWidth;
    ownPicture_.Height = bitmapHeight;

    toBitmap_ = sws_getCachedContext(toBitmap_, picture.Width, picture.Height, picture.Format, bitmapWidth,
                                     bitmapHeight, pixelFormat_, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!toBitmap_) return Fail(TO_BITMAP_FAILED);
    if (sws_scale(toBitmap_, picture.Data, picture.LineSize, 0, picture.Height, ownPicture_.Data,
                  ownPicture_.LineSize) <= 0) {
      return Fail(TO_BITMAP_FAILED);
    }
    RepeatEdgePixels(ownPicture_, bitmap_.RowBytes(), bitsPixel_ / 8);
    source = ownPicture_;
  }

  current_ = source;
  hasPicture_ = true;
  descriptor_.Type = 0;
  descriptor_.Width = bitmapWidth;
  descriptor_.Height = bitmapHeight;
  descriptor_.WidthBytes = current_.LineSize[0];
  descriptor_.Planes = 1;
  descriptor_.BitsPixel = bitsPixel_;
  descriptor_.Bits = current_.Data[0];
  if (copy) CopyToBitmap();
  return true;
}

void TFormatConverter::CopyToBitmap() {
  RequirePicture("CopyToBitmap");
  const size_t rowBytes = static_cast<size_t>(bitmap_.RowBytes());
  const uint8_t* line = current_.Data[0];
  for (int y = 0; y < bitmap_.Height(); ++y, line += current_.LineSize[0]) {
    std::memcpy(bitmap_.Row(y), line, rowBytes);
  }
}

void TFormatConverter::CopyFromBitmap() {
  RequirePicture("CopyFromBitmap");
  const size_t rowBytes = static_cast<size_t>(bitmap_.RowBytes());
  uint8_t* line = current_.Data[0];
  for (int y = 0; y < bitmap_.Height(); ++y, line += current_.LineSize[0]) {
    std::memcpy(line, bitmap_.Row(y), rowBytes);
  }
  // An odd width always lies in the own buffer, which has room for this.
  RepeatEdgePixels(current_, bitmap_.RowBytes(), bitsPixel_ / 8);
}

bool TFormatConverter::BitmapToPicture(const TPicture& target) {
  RequirePicture("BitmapToPicture");
  if (!target.Data[0] || !UsableSize(target.Width, target.Height) || !sws_isSupportedOutput(target.Format)) {
    lastError_ = FROM_BITMAP_FAILED;
    return false;
  }
  // The caller's own picture in bitmap layout already holds the pixels after
  // CopyFromBitmap; scaling it onto itself would read what it writes.
  if (target.Data[0] == current_.Data[0]) {
    if (target.Format == current_.Format && target.Width == current_.Width && target.Height == current_.Height &&
        target.LineSize[0] == current_.LineSize[0]) {
      return true;
    }
    lastError_ = FROM_BITMAP_FAILED;
    return false;
  }
  fromBitmap_ = sws_getCachedContext(fromBitmap_, current_.Width, current_.Height, pixelFormat_, target.Width,
                                     target.Height, target.Format, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!fromBitmap_) {
    lastError_ = FROM_BITMAP_FAILED;
    return false;
  }
  if (sws_scale(fromBitmap_, current_.Data, current_.LineSize, 0, current_.Height, target.Data, target.LineSize) <=
      0) {
    lastError_ = FROM_BITMAP_FAILED;
    return false;
  }
  return true;
}
