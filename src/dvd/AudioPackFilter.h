#pragma once
// The packets of DVD program-stream packs, and the rewrites the reader makes
// in them. A packet that must not reach the demuxer becomes a padding packet
// of the same length, so that sizes and seek offsets stay as they were.
#include <cstddef>
#include <cstdint>

constexpr std::size_t kDvdPackSize = 2048;
constexpr int64_t kNoPts = -1;

// The id libavformat gives the stream of a title record's audio ID: MPEG
// audio (0xC0..0xDF) is a PES stream id of its own (0x1C0..), the others are
// substreams of private stream 1 and keep their number. 0 stays 0 (no audio).
int AudioStreamIdOf(int audioID);

struct TPackPacket {
  uint8_t* Start;     // the packet's start code
  std::size_t Length; // with its 6-byte header
  int AudioId;        // as AudioStreamIdOf gives it; -1 for anything but audio
  // 90 kHz, kNoPts when the packet carries none; read only when asked, the
  // reader's pass over every packet needs just the ids.
  int64_t Pts() const;
  void MakePadding() const;
};

// The packet that starts at offset of a pack, or nothing when no whole
// packet starts there; at the start of a pack, offset is 0.
bool NextPackPacket(uint8_t* pack, std::size_t size, std::size_t& offset, TPackPacket& packet);

// Calls visit for each packet of one pack, in order. Bytes that do not parse
// as a pack are left alone.
template <typename TVisit>
void ForEachPackPacket(uint8_t* pack, std::size_t size, TVisit&& visit) {
  std::size_t offset = 0;
  TPackPacket packet;
  while (NextPackPacket(pack, size, offset, packet)) visit(packet);
}

// Rewrites the audio packets of one pack whose stream id is not keepId;
// keepId 0 keeps none.
void KeepOneAudioStream(uint8_t* pack, std::size_t size, int keepId);
