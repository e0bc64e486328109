#include "dvd/AudioPackFilter.h"

namespace {

constexpr uint8_t kPackStart = 0xBA;
constexpr uint8_t kPrivateStream1 = 0xBD;
constexpr uint8_t kPaddingStream = 0xBE;

bool StartCode(const uint8_t* at) { return at[0] == 0 && at[1] == 0 && at[2] == 1; }

bool IsMpegAudio(uint8_t streamId) { return streamId >= 0xC0 && streamId <= 0xDF; }

// Substreams 0x80 and up of private stream 1 carry audio (AC-3, DTS, LPCM);
// subpictures sit below, at 0x20..0x3F.
constexpr int kFirstAudioSubstream = 0x80;

// An MPEG-2 PES header: marker bits 10, two flag bytes, then its data length.
bool HasMpeg2Header(const uint8_t* packet, std::size_t length) {
  return length >= 9 && (packet[6] & 0xC0) == 0x80 && 9 + std::size_t{packet[8]} <= length;
}

// The audio stream id a PES packet belongs to, or -1 for anything else.
int AudioIdOfPacket(const uint8_t* packet, std::size_t length) {
  const uint8_t streamId = packet[3];
  if (IsMpegAudio(streamId)) return 0x100 | streamId;
  if (streamId != kPrivateStream1 || !HasMpeg2Header(packet, length)) return -1;
  const std::size_t substream = 9 + std::size_t{packet[8]};
  if (substream >= length) return -1;
  return packet[substream] >= kFirstAudioSubstream ? packet[substream] : -1;
}

// Streams whose packets carry a PES header: private stream 1, audio, video.
bool HasPesHeader(uint8_t streamId) { return streamId == kPrivateStream1 || (streamId >= 0xC0 && streamId <= 0xEF); }

int64_t PtsOfPacket(const uint8_t* packet, std::size_t length) {
  if (!HasPesHeader(packet[3]) || !HasMpeg2Header(packet, length) || !(packet[7] & 0x80) || packet[8] < 5) return kNoPts;
  const uint8_t* at = packet + 9;
  return (int64_t{at[0] & 0x0E} << 29) | (int64_t{at[1]} << 22) | (int64_t{at[2] & 0xFE} << 14) |
         (int64_t{at[3]} << 7) | (at[4] >> 1);
}

}  // namespace

int AudioStreamIdOf(int audioID) {
  return audioID >= 0 && audioID <= 0xFF && IsMpegAudio(static_cast<uint8_t>(audioID)) ? 0x100 | audioID : audioID;
}

int64_t TPackPacket::Pts() const { return PtsOfPacket(Start, Length); }

void TPackPacket::MakePadding() const { Start[3] = kPaddingStream; }

bool NextPackPacket(uint8_t* pack, std::size_t size, std::size_t& offset, TPackPacket& packet) {
  if (offset == 0) {
    if (size < 14 || !StartCode(pack) || pack[3] != kPackStart) return false;
    // MPEG-2 pack header: 14 bytes plus its stuffing; MPEG-1: 12 bytes.
    offset = (pack[4] & 0xC0) == 0x40 ? 14 + (pack[13] & 0x07) : 12;
  }
  if (offset + 6 > size || !StartCode(pack + offset)) return false;
  const std::size_t length = 6 + (std::size_t{pack[offset + 4]} << 8 | pack[offset + 5]);
  if (offset + length > size) return false;
  uint8_t* start = pack + offset;
  packet = {start, length, AudioIdOfPacket(start, length)};
  offset += length;
  return true;
}

void KeepOneAudioStream(uint8_t* pack, std::size_t size, int keepId) {
  ForEachPackPacket(pack, size, [keepId](const TPackPacket& packet) {
    if (packet.AudioId >= 0 && packet.AudioId != keepId) packet.MakePadding();
  });
}
