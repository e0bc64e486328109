#pragma once
// Library pictures of any pixel format to bitmaps of one chosen depth, and
// bitmaps back to pictures: what the engine's video hooks and previews and
// the player's hook and frame capture hand to the application.
//
// Each user of pictures owns its own converter. It keeps its two scaler
// contexts and its buffer between calls, so a stream of equally sized
// pictures converts without new allocations; a picture that already is in
// the bitmap's format, with even width and height and the bitmap's line size,
// is not converted at all: its rows are copied as they are.
//
// A video hook runs:
//
//   if (!converter.PictureToBitmap(picture, true)) log LastErrorMessage()
//   ... the handler reads and edits converter.Bitmap() ...
//   if (update) {
//     converter.CopyFromBitmap();             // the edits into the current picture
//     converter.BitmapToPicture(picture);     // and into the picture that goes on
//   }
//
// Depths (SetBitsPixel), with the bitmap formats of Bitmap.h:
//
//   8  BGR8       15  BGR555LE (16 bits a pixel)       16  BGR565LE
//   24 BGR24 (the depth of a new converter)            32  BGRA
//
// Scaling is bicubic. Failures return false and keep their text in
// LastErrorMessage(); the caller logs it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "media/Bitmap.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct SwsContext;

// A library picture: up to four planes with their line sizes, its pixel
// format and its size. It only points at the pixels; it owns nothing.
struct TPicture {
  uint8_t* Data[4] = {};
  int LineSize[4] = {};
  AVPixelFormat Format = AV_PIX_FMT_NONE;
  int Width = 0;
  int Height = 0;
};

// The planes, format and size of a frame.
TPicture PictureOf(AVFrame& frame);

// Describes the current picture (the pixels in bitmap layout) to code that
// wants a raw bitmap. All zero when there is no current picture.
struct TBitmapDescriptor {
  int Type = 0;
  int Width = 0;
  int Height = 0;
  int WidthBytes = 0;  // the current picture's line size
  int Planes = 0;      // 1 when set
  int BitsPixel = 0;
  uint8_t* Bits = nullptr;
};

class TFormatConverter {
 public:
  TFormatConverter();
  ~TFormatConverter();
  TFormatConverter(const TFormatConverter&) = delete;
  TFormatConverter& operator=(const TFormatConverter&) = delete;

  // Bits per pixel of the current depth (16 for the 15-bit depth).
  int BitsPixel() const { return bitsPixel_; }
  AVPixelFormat PixelFormat() const { return pixelFormat_; }
  // 8, 15, 16, 24 or 32 selects that depth and resets the converter (the
  // current picture is dropped, the bitmap takes the depth's format); asking
  // for the current depth changes nothing. Any other value throws
  // std::invalid_argument with "Invalid BitsPixel <bits>".
  void SetBitsPixel(int bits);

  // Sizes the bitmap to the picture, converts the picture into bitmap layout
  // when it is not already, makes the result the current picture and, with
  // copy set, copies it into the bitmap. False, with no current picture left,
  // when the picture cannot be converted (no pixels, a size of 0, a format
  // the scaler does not take): "Cannot initialize the toRGB conversion
  // context"; when the own buffer cannot grow: "Not enough memory for the
  // picture buffer".
  bool PictureToBitmap(const TPicture& picture, bool copy);
  // The same, scaled to a bitmap of bitmapWidth x bitmapHeight.
  bool PictureToBitmap(const TPicture& picture, int bitmapWidth, int bitmapHeight, bool copy);
  bool PictureToBitmap(AVFrame& frame, bool copy) { return PictureToBitmap(PictureOf(frame), copy); }

  // The current picture's rows into the bitmap, and back. Both need a current
  // picture (a successful PictureToBitmap); without one they throw
  // std::logic_error. CopyFromBitmap writes into the caller's own picture when
  // PictureToBitmap had nothing to convert.
  void CopyToBitmap();
  void CopyFromBitmap();

  // Converts the current picture into target, in the target's format and
  // size (scaled when it differs from the bitmap's). Needs a current picture
  // like the copies. False when the target cannot be served: "Cannot
  // initialize the fromRGB conversion context".
  bool BitmapToPicture(const TPicture& target);
  bool BitmapToPicture(AVFrame& frame) { return BitmapToPicture(PictureOf(frame)); }

  TBitmap& Bitmap() { return bitmap_; }
  const TBitmap& Bitmap() const { return bitmap_; }
  const TBitmapDescriptor& Descriptor() const { return descriptor_; }
  bool HasPicture() const { return hasPicture_; }
  const std::string& LastErrorMessage() const { return lastError_; }
  // Bytes of the converter's own picture buffer; it grows, never shrinks.
  size_t BufferSize() const { return bufferSize_; }

 private:
  void Reset();
  bool Fail(const char* text);
  void RequirePicture(const char* operation) const;

  int depth_ = 24;
  int bitsPixel_ = 24;
  AVPixelFormat pixelFormat_ = AV_PIX_FMT_BGR24;
  TBitmap bitmap_;
  TBitmapDescriptor descriptor_;
  TPicture ownPicture_;
  TPicture current_;
  bool hasPicture_ = false;
  uint8_t* buffer_ = nullptr;
  size_t bufferSize_ = 0;
  SwsContext* toBitmap_ = nullptr;
  SwsContext* fromBitmap_ = nullptr;
  std::string lastError_;
};
