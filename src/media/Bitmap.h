#pragma once
// A plain in-memory bitmap and its snapshot files.
//
// Rows are stored top-down, each padded to a multiple of 4 bytes, in one of
// the packed pixel formats the picture converter hands out:
//
//   format     bits  bytes of one pixel, in memory order
//   BGR8          8  one byte: (msb) 2 blue, 3 green, 3 red (lsb)
//   BGR555LE     16  little-endian word: (msb) 1 unused, 5 blue, 5 green, 5 red
//   BGR565LE     16  little-endian word: (msb) 5 blue, 6 green, 5 red
//   BGR24        24  blue, green, red
//   BGRA         32  blue, green, red, alpha
//
// A GUI can wrap Bits() and Stride() in its own image type without copying
// (BGR24 and BGRA have direct equivalents in most toolkits).
//
// Snapshot files are written to a temporary file beside the target and moved
// into place, so a failed save leaves nothing half-written behind and an
// existing file is replaced only when the caller says so.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

class TBitmap {
 public:
  // An empty (0 x 0) BGR24 bitmap.
  TBitmap() = default;
  // Zero-filled. Throws std::invalid_argument for a format outside the table
  // above or a negative size.
  TBitmap(int width, int height, AVPixelFormat format = AV_PIX_FMT_BGR24);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Bytes from one row to the next: width x bits rounded up to 32 bits.
  int Stride() const { return stride_; }
  AVPixelFormat PixelFormat() const { return format_; }
  int BitsPixel() const { return bits_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  // Bytes of pixels in one row, without the padding.
  int RowBytes() const { return (width_ * bits_ + 7) / 8; }
  size_t Size() const { return bytes_.size(); }

  uint8_t* Bits() { return bytes_.data(); }
  const uint8_t* Bits() const { return bytes_.data(); }
  // Row y counted from the top.
  uint8_t* Row(int y) { return bytes_.data() + static_cast<size_t>(y) * stride_; }
  const uint8_t* Row(int y) const { return bytes_.data() + static_cast<size_t>(y) * stride_; }

  // Both keep the pixels when nothing changes; otherwise the bitmap is
  // zero-filled. They throw like the constructor.
  void SetSize(int width, int height);
  void SetPixelFormat(AVPixelFormat format);
  // Every byte zero: black in every format.
  void Clear();

  // The bits per pixel of a bitmap format, 0 when the format is not one.
  static int FormatBits(AVPixelFormat format);

 private:
  void Allocate(int width, int height, AVPixelFormat format);

  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  AVPixelFormat format_ = AV_PIX_FMT_BGR24;
  int bits_ = 24;
  std::vector<uint8_t> bytes_;
};

// The same picture in another bitmap format (a plain copy when the format is
// the same). False with error set when the scaler refuses.
bool ConvertBitmap(const TBitmap& source, AVPixelFormat format, TBitmap& target, std::string& error);

// The contents of a 24-bit BMP file (uncompressed, rows bottom-up as the
// format stores them) of any bitmap. False with error set for an empty bitmap
// or one too large for the format.
bool EncodeBMP(const TBitmap& bitmap, std::vector<uint8_t>& bytes, std::string& error);

// The contents of a baseline JPEG file at the encoder's default quality.
bool EncodeJPEG(const TBitmap& bitmap, std::vector<uint8_t>& bytes, std::string& error);

// Writes bytes as fileName through a temporary file in the same folder,
// flushed to disk before it takes the name. An existing fileName is replaced
// only when overwrite is set; otherwise the call fails and the file is left
// untouched. False with error set on any failure; no temporary file remains.
bool WriteFileAtomically(const std::string& fileName, const std::vector<uint8_t>& bytes, bool overwrite,
                         std::string& error);

// A snapshot file: a 24-bit BMP when fileName ends in ".bmp" (any case),
// JPEG data under any other name.
bool SaveSnapshot(const TBitmap& bitmap, const std::string& fileName, bool overwrite, std::string& error);
