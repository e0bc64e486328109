/*
 * Adapts the plug-in's sector reader to the address stream interface. Open creates a reader for
 * the address. The stream then serves reads from a buffer of up to 32 whole packs, refilled on
 * demand from the pack that holds the current position. Each refill turns every audio packet but
 * the chosen one into padding before any byte is copied out. Seeks only move the logical position.
 * The reader is repositioned at the next refill, and readerPosition_ tracks where it stands, so
 * back-to-back refills skip the seek.
 */
#include "dvd/DvdAddress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dvd/AudioPackFilter.h"
#include "dvd/DvdPlugin.h"
#include "dvd/SourceAddress.h"

namespace {

// Whole packs per refill: the reader works in sectors and the filter in packs.
constexpr std::size_t kPacksPerRead = 32;
// DVDReaderSeek's "tell the size" request.
constexpr int32_t kReaderSize = 65536;

// The palette in the decoder option's form: "rrggbb,rrggbb,...".
std::string PaletteText(const uint32_t (&palette)[16]) {
  // Only the low 24 bits of each entry are printed, as six lowercase hex digits, with commas
  // between entries.
  std::string text;
  char entry[8];
  for (const uint32_t rgb : palette) {
    std::snprintf(entry, sizeof entry, "%06x", static_cast<unsigned>(rgb & 0xFFFFFF));
    if (!text.empty()) text += ',';
    text += entry;
  }
  return text;
}

class TDvdAddressStream : public TAddressStream {
 public:
  TDvdAddressStream(const TDvdPluginExports& exports, void* reader, const TDvdReaderInfo& info)
      : exports_(exports), reader_(reader), info_(info), keepAudioId_(AudioStreamIdOf(info.AudioID)) {
    buffer_.resize(kPacksPerRead * kDvdPackSize);
  }

  ~TDvdAddressStream() override { Close(); }

  int Read(uint8_t* buffer, int size) override {
    if (!reader_) return AVERROR(EBADF);
    if (size <= 0) return 0;
    // A refill happens only when the position falls outside the buffered range, as after a seek or
    // once every buffered byte is used. Read returns no more than what remains in the buffer, so
    // reads can be short.
    if (position_ < bufferStart_ || position_ >= bufferStart_ + static_cast<int64_t>(bufferFill_)) {
      const int result = Refill();
      if (result <= 0) return result;
    }
    const std::size_t offset = static_cast<std::size_t>(position_ - bufferStart_);
    const std::size_t count = std::min<std::size_t>(bufferFill_ - offset, static_cast<std::size_t>(size));
    std::memcpy(buffer, buffer_.data() + offset, count);
    position_ += static_cast<int64_t>(count);
    return static_cast<int>(count);
  }

  int Write(const uint8_t*, int) override { return AVERROR(EBADF); }

  int64_t Seek(int64_t offset, int whence) override {
    if (!reader_) return AVERROR(EBADF);
    // AVSEEK_SIZE asks only for the total size and leaves the position as it is.
    if (whence == AVSEEK_SIZE) return Size();
    int64_t base = 0;
    if (whence == SEEK_CUR)
      base = position_;
    else if (whence == SEEK_END)
      base = Size();
    else if (whence != SEEK_SET)
      return AVERROR(EINVAL);
    // A negative base is an error code from Size and is passed on unchanged.
    if (base < 0) return base;
    if (base + offset < 0) return AVERROR(EINVAL);
    // A position past the end is accepted; the next Read then gets 0 or an error from the refill.
    position_ = base + offset;
    return position_;
  }

  int Close() override {
    if (reader_) exports_.DVDReaderClose(reader_);
    // Clearing reader_ lets Close run twice, once directly and once from the destructor, without
    // closing the reader again; later Read and Seek calls return EBADF.
    reader_ = nullptr;
    return 0;
  }

  TInputProperties Properties() const override {
    TInputProperties properties;
    properties.Duration = info_.DurationUs;
    properties.AudioStreamId = AudioStreamIdOf(info_.AudioID);
    properties.SubtitleStreamId = info_.SubtitleID;
    properties.Deinterlace = info_.Deinterlace != 0 ? 1 : 0;
    properties.AudioChannels = info_.AudioChannels;
    // The palette is set only when the title has one; otherwise the property keeps its default.
    if (info_.HasPalette) properties.SubtitlePalette = PaletteText(info_.Palette);
    return properties;
  }

 private:
  int64_t Size() {
    // A size from the open call wins. Otherwise the reader is asked through its size request, and
    // a negative answer becomes EIO.
    if (info_.Size > 0) return info_.Size;
    const int64_t size = exports_.DVDReaderSeek(reader_, 0, kReaderSize);
    return size < 0 ? AVERROR(EIO) : size;
  }

  // Reads whole packs from the pack that holds the position on; 0 at the end.
  int Refill() {
    // Aligns down to a pack boundary so that packs are filtered whole: position 5000 gives start
    // 4096.
    const int64_t start = position_ - position_ % static_cast<int64_t>(kDvdPackSize);
    if (readerPosition_ != start) {
      const int64_t moved = exports_.DVDReaderSeek(reader_, start, SEEK_SET);
      // A seek that lands elsewhere counts as end of data (0), unless the reader reported an
      // error.
      if (moved != start) return moved < 0 ? AVERROR(EIO) : 0;
      readerPosition_ = start;
    }
    bufferStart_ = start;
    bufferFill_ = 0;
    while (bufferFill_ < buffer_.size()) {
      const int32_t got = exports_.DVDReaderRead(reader_, buffer_.data() + bufferFill_,
                                                 static_cast<int32_t>(buffer_.size() - bufferFill_));
      if (got < 0) {
        // After a read error the reader's place is unknown, so -1 forces a seek at the next
        // refill. Bytes already read are still served.
        readerPosition_ = -1;
        if (bufferFill_ == 0) return AVERROR(EIO);
        break;
      }
      if (got == 0) break;
      bufferFill_ += static_cast<std::size_t>(got);
      readerPosition_ += got;
    }
    // Each full pack, and any partial pack at the end, is filtered before any byte leaves the
    // buffer.
    for (std::size_t pack = 0; pack < bufferFill_; pack += kDvdPackSize)
      KeepOneAudioStream(buffer_.data() + pack, std::min(kDvdPackSize, bufferFill_ - pack), keepAudioId_);
    // The position can lie past the bytes read when the data ends inside the aligned range.
    if (position_ >= bufferStart_ + static_cast<int64_t>(bufferFill_)) return 0;
    return static_cast<int>(bufferFill_);
  }

  const TDvdPluginExports& exports_;
  void* reader_;
  TDvdReaderInfo info_;
  int keepAudioId_;
  std::vector<uint8_t> buffer_;
  int64_t bufferStart_ = 0;
  std::size_t bufferFill_ = 0;
  int64_t position_ = 0;
  int64_t readerPosition_ = 0;
};

constexpr int kErrorSize = 1024;

}  // namespace

// A null plug-in means the process-wide binding.
TDvdAddressProtocol::TDvdAddressProtocol(TDvdPlugin* plugin) : plugin_(plugin ? plugin : &DvdPlugin()) {}

std::string TDvdAddressProtocol::Prefix() const { return kDvdAddressPrefix; }

int TDvdAddressProtocol::Open(const std::string& address, TAddressOpenMode mode,
                              std::unique_ptr<TAddressStream>& stream, std::string& error) {
  if (mode != omRead) {
    error = "DVD titles can only be read.";
    return AVERROR(EACCES);
  }
  if (!plugin_->IsLoaded()) {
    error = kDvdPluginNotLoaded;
    return AVERROR(ENOSYS);
  }
  const TDvdPluginExports& exports = plugin_->Exports();
  TDvdReaderInfo info{};
  char text[kErrorSize] = {};
  // The error buffer is zeroed before the call and terminated after it. An empty message falls
  // back to "Cannot open" plus the address.
  void* reader = exports.DVDReaderOpen(address.c_str(), &info, text, kErrorSize);
  if (!reader) {
    text[kErrorSize - 1] = 0;
    error = text[0] ? text : "Cannot open " + address;
    return AVERROR(EIO);
  }
  // The stream takes over the reader and closes it when destroyed. It also holds a reference to
  // the plug-in's exports, so the plug-in object must outlive it.
  stream = std::make_unique<TDvdAddressStream>(exports, reader, info);
  return 0;
}

bool RegisterDvdAddressProtocol() { return RegisterAddressProtocol(std::make_shared<TDvdAddressProtocol>()); }
