#pragma once
// The option records the application fills for a task's inputs and outputs.
// Every field that keeps its reset value leaves the decision to the engine,
// the container or the source. Names are UTF-8; option blocks (ExtOptions)
// hold one "name=value" per line.
#include <cstdint>
#include <string>

// The media libraries' "no timestamp" value (AV_NOPTS_VALUE), kept here so
// that the records need no library header.
inline constexpr int64_t NoTimestamp = INT64_MIN;

struct TInputOptions {
  std::string FileName;               // empty: the name passed to the call
  std::string FileFormat;             // forced input format, "f"
  int64_t StartTime = NoTimestamp;    // microseconds, "ss"
  int32_t ProgramID = -1;             // "programid" when 0 or more
  std::string ExtOptions;             // option block

  void Reset() { *this = TInputOptions{}; }
  bool operator==(const TInputOptions&) const = default;
};
using PInputOptions = TInputOptions*;

// Metadata and the creation time of an output.
struct TStreamInfo {
  // Seconds since 1970-01-01 UTC; -1 none, 0 the moment the output is set.
  int64_t TimeStamp = -1;
  int32_t Year = -1;
  int32_t Track = -1;
  std::string Title;
  std::string Author;
  std::string Copyright;
  std::string Comment;
  std::string Album;
  std::string Genre;

  bool operator==(const TStreamInfo&) const = default;
};

// Field order matters: the engine applies the plain fields in this order.
struct TOutputOptions {
  std::string FileName;  // empty: the name passed to the call
  std::string FileFormat;
  int32_t PacketSize = -1;
  int32_t MuxRate = -1;
  float MuxDelay = -1;
  float MuxPreload = -1;
  std::string AudioCodec;
  std::string AudioPreset;
  bool DisableAudio = false;
  int32_t AudioVolume = -1;
  int32_t AudioChannels = -1;
  int32_t AudioSampleRate = -1;
  int32_t AudioBitrate = -1;  // bit/s
  int32_t AudioBitrateTolerance = -1;
  std::string AudioLanguage;
  int32_t AudioSync = 0;
  std::string AudioTag;
  std::string VideoCodec;
  std::string VideoPreset;
  bool DisableVideo = false;
  std::string FrameRate;  // integer or fraction, "30000/1001"
  std::string FrameSize;  // "640x480"
  std::string FrameAspectRatio;
  int32_t GroupPictureSize = -1;
  int32_t VideoBitrate = -1;  // bit/s
  int32_t VideoMaxRate = -1;
  int32_t VideoMinRate = -1;
  int32_t VideoBitrateTolerance = -1;
  int32_t VideoBufSize = -1;
  int32_t VideoSync = -1;  // -1 automatic
  std::string VideoTag;    // four-character code
  std::string VideoFilters;
  std::string VideoLanguage;
  std::string SubtitleCodec;
  std::string SubtitlePreset;
  bool DisableSubtitle = false;
  std::string SubtitleLanguage;
  bool InputSync = false;
  bool CopyTimestamps = false;
  int64_t StartTime = NoTimestamp;  // microseconds
  int64_t Duration = NoTimestamp;   // microseconds
  TStreamInfo Info;
  int32_t TargetType = 0;          // 0 none, 1 VCD, 2 SVCD, 3 DVD
  int32_t TargetNorm = 0;          // 0 auto, 1 PAL, 2 NTSC
  int32_t TargetFallbackNorm = 1;  // 1 PAL, otherwise NTSC
  bool AudioHook = false;
  bool VideoInputHook = false;
  bool VideoOutputHook = false;
  int32_t HookBitmapBits = 24;
  bool Join = false;  // the task's inputs one after another into this output
  std::string ExtOptions;

  void Reset() { *this = TOutputOptions{}; }
  bool operator==(const TOutputOptions&) const = default;
};
using POutputOptions = TOutputOptions*;
