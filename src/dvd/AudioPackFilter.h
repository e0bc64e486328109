#pragma once
// Keeps one audio stream in DVD program-stream packs: every other audio PES
// packet becomes a padding packet of the same length, so that the demuxer
// never sees those streams while sizes and seek offsets stay as they were.
#include <cstddef>
#include <cstdint>

constexpr std::size_t kDvdPackSize = 2048;

// The id libavformat gives the stream of a title record's audio ID: MPEG
// audio (0xC0..0xDF) is a PES stream id of its own (0x1C0..), the others are
// substreams of private stream 1 and keep their number. 0 stays 0 (no audio).
int AudioStreamIdOf(int audioID);

// Rewrites the audio packets of one pack whose stream id is not keepId;
// keepId 0 keeps none. Bytes that do not parse as a pack stay untouched.
void KeepOneAudioStream(uint8_t* pack, std::size_t size, int keepId);
