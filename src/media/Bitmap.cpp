/*
 * Holds packed BGR-family bitmaps in one zero-filled byte vector and turns them into snapshot
 * files. Allocate derives the 32-bit-aligned stride from the format's bit count and serves the
 * constructor, SetSize and SetPixelFormat; ConvertBitmap runs libswscale on padded copies of the
 * rows. EncodeBMP and EncodeJPEG both bring the bitmap to BGR24 through AsBGR24 and then build the
 * whole file in memory. WriteFileAtomically puts those bytes on disk through a temporary file that
 * is renamed or linked into place, and SaveSnapshot picks the encoder by the file name's
 * extension.
 */
#include "media/Bitmap.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

extern "C" {
#include <jpeglib.h>
#include <libswscale/swscale.h>
}

namespace {

struct TFormatBits {
  AVPixelFormat Format;
  int Bits;
};

// The formats a TBitmap accepts and their bits per pixel; FormatBits searches it linearly and
// returns 0 for any other format, which Allocate and ConvertBitmap treat as rejection.
const TFormatBits BITMAP_FORMATS[] = {
    {AV_PIX_FMT_BGR8, 8},      {AV_PIX_FMT_BGR555LE, 16}, {AV_PIX_FMT_BGR565LE, 16},
    {AV_PIX_FMT_BGR24, 24},    {AV_PIX_FMT_BGRA, 32},
};

// Room behind the last line for the scaler's whole-block reads and writes,
// and the line size that leaves room behind every line for one more pixel.
constexpr size_t SCALER_TAIL = 256;

// The row's bytes plus 4 spare bytes, rounded up to 64. A 3-pixel BGR24 row of 9 bytes gets (9 + 4
// + 63) / 64 * 64 = 64 bytes.
int ScalerLineSize(int rowBytes) { return (rowBytes + 4 + 63) / 64 * 64; }

constexpr int BMP_FILE_HEADER = 14;
constexpr int BMP_INFO_HEADER = 40;

void PutLE16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void PutLE32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The bitmap as BGR24, without a copy when it already is.
const TBitmap* AsBGR24(const TBitmap& bitmap, TBitmap& converted, std::string& error) {
  if (bitmap.PixelFormat() == AV_PIX_FMT_BGR24) return &bitmap;
  return ConvertBitmap(bitmap, AV_PIX_FMT_BGR24, converted, error) ? &converted : nullptr;
}

// libjpeg reports fatal errors by calling error_exit, whose default ends the
// process; ours jumps back to the encoder with the message.
struct TJpegError {
  // Must stay the first member: libjpeg keeps only a pointer to Manager, and JpegErrorExit casts
  // that pointer back to the whole struct.
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr info) {
  auto* error = reinterpret_cast<TJpegError*>(info->err);
  (*info->err->format_message)(info, error->Message);
  // Returns to the setjmp in CompressJpeg with the formatted text already in Message.
  std::longjmp(error->Jump, 1);
}

// Kept free of C++ objects with destructors, because of the longjmp.
bool CompressJpeg(const TBitmap& bgr, unsigned char** output, unsigned long* outputSize, char* message) {
  jpeg_compress_struct info;
  TJpegError error;
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = JpegErrorExit;
  error.Message[0] = '\0';
  // setjmp returns nonzero only when JpegErrorExit jumps back; the compress object is then
  // destroyed and its message copied out for the caller.
  if (setjmp(error.Jump)) {
    jpeg_destroy_compress(&info);
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", error.Message);
    return false;
  }
  jpeg_create_compress(&info);
  // jpeg_mem_dest grows its own malloc'd buffer and stores its address and size through output and
  // outputSize; EncodeJPEG frees it with std::free.
  jpeg_mem_dest(&info, output, outputSize);
  info.image_width = static_cast<JDIMENSION>(bgr.Width());
  info.image_height = static_cast<JDIMENSION>(bgr.Height());
  info.input_components = 3;
  // libjpeg-turbo's extended color space reads bytes as blue, green, red, matching BGR24 rows
  // without a swap.
  info.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // One row at a time straight from the bitmap, so libjpeg never reads the row padding; the
    // const_cast is only because JSAMPROW is non-const.
    JSAMPROW row = const_cast<JSAMPROW>(bgr.Row(static_cast<int>(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

std::string SystemError(const std::string& what, const std::string& fileName, int number) {
  return what + " \"" + fileName + "\": " + std::strerror(number);
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    // write may store fewer bytes than asked, so the loop advances by what was written; an
    // interrupted call retries, and any other error fails with errno left set.
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Moves temporary onto fileName without replacing an existing file. The
// rename flag does this in one step; file systems without it still offer a
// hard link, which fails on an existing name just the same.
int PublishNew(const std::string& temporary, const std::string& fileName) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, fileName.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only an unsupported flag falls through to the link; EEXIST and every other error are returned
  // as they are.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // Once the hard link holds fileName, the temporary name is removed and the data stays under the
  // new name.
  if (::link(temporary.c_str(), fileName.c_str()) != 0) return errno;
  ::unlink(temporary.c_str());
  return 0;
}

bool EndsWithNoCase(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

TBitmap::TBitmap(int width, int height, AVPixelFormat format) { Allocate(width, height, format); }

int TBitmap::FormatBits(AVPixelFormat format) {
  for (const auto& entry : BITMAP_FORMATS) {
    if (entry.Format == format) return entry.Bits;
  }
  return 0;
}

void TBitmap::Allocate(int width, int height, AVPixelFormat format) {
  const int bits = FormatBits(format);
  if (bits == 0) throw std::invalid_argument("Not a bitmap pixel format");
  if (width < 0 || height < 0) throw std::invalid_argument("Negative bitmap size");
  // Rows are padded to whole 32-bit words: a 3-pixel BGR24 row needs 72 bits, and (72 + 31) / 32 *
  // 4 = 12 bytes.
  const int64_t stride = (static_cast<int64_t>(width) * bits + 31) / 32 * 4;
  if (stride > std::numeric_limits<int>::max()) throw std::invalid_argument("Bitmap too wide");
  // Cleared first so that a growing bitmap never copies its old pixels.
  bytes_.clear();
  bytes_.resize(static_cast<size_t>(stride) * static_cast<size_t>(height));
  width_ = width;
  height_ = height;
  stride_ = static_cast<int>(stride);
  format_ = format;
  bits_ = bits;
}

void TBitmap::SetSize(int width, int height) {
  if (width != width_ || height != height_) Allocate(width, height, format_);
}

void TBitmap::SetPixelFormat(AVPixelFormat format) {
  if (format != format_) Allocate(width_, height_, format);
}

void TBitmap::Clear() { std::fill(bytes_.begin(), bytes_.end(), 0); }

bool ConvertBitmap(const TBitmap& source, AVPixelFormat format, TBitmap& target, std::string& error) {
  if (TBitmap::FormatBits(format) == 0) {
    error = "Not a bitmap pixel format";
    return false;
  }
  // Same format is a plain copy without the scaler. Every later failure returns before target is
  // assigned, so target keeps its old contents.
  if (source.PixelFormat() == format) {
    target = source;
    return true;
  }
  TBitmap result(source.Width(), source.Height(), format);
  // An empty source skips the scaler and yields an empty bitmap of the new format with the same
  // dimensions.
  if (!source.Empty()) {
    SwsContext* context = sws_getContext(source.Width(), source.Height(), source.PixelFormat(), source.Width(),
                                         source.Height(), format, SWS_POINT, nullptr, nullptr, nullptr);
    if (!context) {
      error = "Cannot initialize the bitmap conversion context";
      return false;
    }
    // The scaler reads and writes past the end of a line (an odd width takes
    // its last chroma sample from the pixel behind it), so it works on copies
    // whose lines have room for one more pixel, a repeat of the last.
    const int pixelBytes = source.BitsPixel() / 8;
    const int inputLine = ScalerLineSize(source.RowBytes());
    const int outputLine = ScalerLineSize(result.RowBytes());
    std::vector<uint8_t> input(static_cast<size_t>(inputLine) * source.Height() + SCALER_TAIL);
    for (int y = 0; y < source.Height(); ++y) {
      uint8_t* line = input.data() + static_cast<size_t>(y) * inputLine;
      std::memcpy(line, source.Row(y), static_cast<size_t>(source.RowBytes()));
      // Repeats the last pixel into the spare bytes: for a 3-pixel BGR24 row, bytes 6 to 8 are
      // copied to 9 to 11.
      std::memcpy(line + source.RowBytes(), line + source.RowBytes() - pixelBytes, static_cast<size_t>(pixelBytes));
    }
    std::vector<uint8_t> output(static_cast<size_t>(outputLine) * result.Height() + SCALER_TAIL);
    const uint8_t* const sourcePlanes[4] = {input.data(), nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {inputLine, 0, 0, 0};
    uint8_t* const targetPlanes[4] = {output.data(), nullptr, nullptr, nullptr};
    const int targetStrides[4] = {outputLine, 0, 0, 0};
    // sws_scale returns the number of output lines it wrote; 0 or a negative error code counts as
    // failure.
    const int lines = sws_scale(context, sourcePlanes, sourceStrides, 0, source.Height(), targetPlanes, targetStrides);
    sws_freeContext(context);
    if (lines <= 0) {
      error = "The bitmap conversion failed";
      return false;
    }
    // Only RowBytes per line is copied back, so the result's own row padding stays zero.
    for (int y = 0; y < result.Height(); ++y) {
      std::memcpy(result.Row(y), output.data() + static_cast<size_t>(y) * outputLine,
                  static_cast<size_t>(result.RowBytes()));
    }
  }
  target = std::move(result);
  return true;
}

bool EncodeBMP(const TBitmap& bitmap, std::vector<uint8_t>& bytes, std::string& error) {
  if (bitmap.Empty()) {
    error = "The picture is empty";
    return false;
  }
  // BMP rows are padded to 4 bytes at 24 bits per pixel: width 3 gives 12, so a 3 x 2 picture
  // makes a file of 14 + 40 + 24 = 78 bytes.
  const int64_t stride = (static_cast<int64_t>(bitmap.Width()) * 3 + 3) / 4 * 4;
  const int64_t imageSize = stride * bitmap.Height();
  const int64_t fileSize = BMP_FILE_HEADER + BMP_INFO_HEADER + imageSize;
  // The header stores the size in 32 bits, so the check runs before any conversion or allocation.
  if (fileSize > std::numeric_limits<uint32_t>::max()) {
    error = "The picture is too large for a BMP file";
    return false;
  }
  TBitmap converted;
  const TBitmap* bgr = AsBGR24(bitmap, converted, error);
  if (!bgr) return false;

  bytes.assign(static_cast<size_t>(fileSize), 0);
  uint8_t* header = bytes.data();
  header[0] = 'B';
  header[1] = 'M';
  PutLE32(header + 2, static_cast<uint32_t>(fileSize));
  PutLE32(header + 10, BMP_FILE_HEADER + BMP_INFO_HEADER);  // offset of the pixels
  uint8_t* info = header + BMP_FILE_HEADER;
  PutLE32(info + 0, BMP_INFO_HEADER);
  PutLE32(info + 4, static_cast<uint32_t>(bitmap.Width()));
  PutLE32(info + 8, static_cast<uint32_t>(bitmap.Height()));  // positive: rows bottom-up
  PutLE16(info + 12, 1);                                      // planes
  PutLE16(info + 14, 24);                                     // bits per pixel
  PutLE32(info + 16, 0);                                      // uncompressed
  PutLE32(info + 20, static_cast<uint32_t>(imageSize));
  // Resolution and palette fields stay 0.
  uint8_t* pixels = info + BMP_INFO_HEADER;
  for (int y = 0; y < bgr->Height(); ++y) {
    // File row 0 is the bitmap's bottom row; bytes between RowBytes and the BMP stride stay zero
    // from the assign.
    const uint8_t* row = bgr->Row(bgr->Height() - 1 - y);
    std::memcpy(pixels + y * stride, row, static_cast<size_t>(bgr->RowBytes()));
  }
  return true;
}

bool EncodeJPEG(const TBitmap& bitmap, std::vector<uint8_t>& bytes, std::string& error) {
  if (bitmap.Empty()) {
    error = "The picture is empty";
    return false;
  }
  // libjpeg cannot store larger dimensions; checking here gives a plain message and skips the
  // conversion.
  if (bitmap.Width() > JPEG_MAX_DIMENSION || bitmap.Height() > JPEG_MAX_DIMENSION) {
    error = "The picture is too large for a JPEG file";
    return false;
  }
  TBitmap converted;
  const TBitmap* bgr = AsBGR24(bitmap, converted, error);
  if (!bgr) return false;
  unsigned char* output = nullptr;
  unsigned long outputSize = 0;
  char message[JMSG_LENGTH_MAX];
  const bool done = CompressJpeg(*bgr, &output, &outputSize, message);
  if (done) bytes.assign(output, output + outputSize);
  // Freed on both paths, since libjpeg may have allocated output before a failure; std::free of a
  // still-null pointer does nothing.
  std::free(output);
  if (!done) error = std::string("JPEG compression failed: ") + message;
  return done;
}

bool WriteFileAtomically(const std::string& fileName, const std::vector<uint8_t>& bytes, bool overwrite,
                         std::string& error) {
  // Shared by all calls and threads, so together with the process id it keeps temporary names
  // apart, e.g. ".partial-4711-0.tmp" then ".partial-4711-1.tmp".
  static std::atomic<unsigned> sequence{0};
  std::string temporary;
  int fd = -1;
  // Beside the target, so that the final rename stays within one file system;
  // a short hidden name, so that a long target name still leaves room for it.
  const size_t slash = fileName.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = folder + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(sequence++) + ".tmp";
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL makes an existing name fail with EEXIST, which moves on to the next sequence number,
    // up to 100 tries; any other open error stops at once.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = SystemError("Cannot create", fileName, errno);
    return false;
  }
  const bool written = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  // Saved before close, which may change errno; if the write succeeded but close failed, close's
  // own errno is reported instead.
  const int writeErrno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    error = SystemError("Cannot write", fileName, written ? errno : writeErrno);
    ::unlink(temporary.c_str());
    return false;
  }
  // rename replaces an existing file, while PublishNew refuses and reports EEXIST, which gets its
  // own message below.
  const int failure = overwrite ? (::rename(temporary.c_str(), fileName.c_str()) == 0 ? 0 : errno)
                                : PublishNew(temporary, fileName);
  if (failure != 0) {
    ::unlink(temporary.c_str());
    error = failure == EEXIST ? "The file \"" + fileName + "\" already exists"
                              : SystemError("Cannot write", fileName, failure);
    return false;
  }
  return true;
}

bool SaveSnapshot(const TBitmap& bitmap, const std::string& fileName, bool overwrite, std::string& error) {
  std::vector<uint8_t> bytes;
  const bool encoded = EndsWithNoCase(fileName, ".bmp") ? EncodeBMP(bitmap, bytes, error)
                                                          : EncodeJPEG(bitmap, bytes, error);
  // Writing starts only after encoding succeeded, so an encoding error creates no file at all.
  return encoded && WriteFileAtomically(fileName, bytes, overwrite, error);
}
