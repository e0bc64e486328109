#pragma once
// The current settings of a task: what the option handlers store and what
// the next opened input, output or output stream consumes.
#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

// "map": an output stream's input stream and its sync stream.
struct TStreamMap {
  int FileIndex = 0;
  int StreamIndex = 0;
  int SyncFileIndex = 0;
  int SyncStreamIndex = 0;
};

// "map_meta_data": where an output's metadata comes from. Kind 'g' global,
// 's' stream, 'c' chapter, 'p' program; Index the item of that kind.
struct TMetadataMap {
  int OutFile = 0;
  char OutKind = 'g';
  int OutIndex = 0;
  int InFile = 0;
  char InKind = 'g';
  int InIndex = 0;
};

struct TChapterMap {
  int OutFile = 0;
  int InFile = 0;
};

// A codec name of one media type, with "copy" meaning stream copy.
struct TCodecChoice {
  std::string Name;
  bool Copy = false;
};

enum TStreamKind { skVideo = 0, skAudio = 1, skSubtitle = 2, STREAM_KIND_COUNT = 3 };

struct TTaskSettings {
  // limits: video, audio, data frames
  int MaxVideoFrames = INT_MAX;
  int MaxAudioFrames = INT_MAX;
  int MaxDataFrames = INT_MAX;

  // video
  AVRational FrameRate = {25, 0};  // a zero denominator: not set
  int FrameWidth = 0;
  int FrameHeight = 0;
  double FrameAspectRatio = 0;
  AVPixelFormat PixelFormat = AV_PIX_FMT_NONE;
  AVRational InputSampleAspect = {0, 1};  // from the last opened input
  float VideoQScale = 0;
  bool VideoDisable = false;
  int VideoDiscard = 0;  // "vdt"
  std::string VideoFilters;
  bool Deinterlace = false;
  int TopFieldFirst = -1;
  int IntraDCPrecision = 8;
  bool IntraOnly = false;
  bool SameQuality = false;
  std::string RcOverride;
  int MeThreshold = 0;
  int DoPass = 0;
  std::string PassLogFile;
  bool DoPSNR = false;
  std::string VStatsFile;
  std::vector<uint16_t> IntraMatrix;
  std::vector<uint16_t> InterMatrix;
  bool QpHistogram = false;
  bool ForceFps = false;
  std::string ForcedKeyFrames;
  int VideoGlobalHeader = 0;  // "vglobal"
  int VideoChannel = 0;       // "vc"
  std::string VideoStandard;  // "tvstd"

  // audio
  int AudioSampleRate = 44100;
  int AudioChannels = 2;
  AVChannelLayout AudioChannelLayout = {};  // from the last opened input
  AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
  float AudioQScale = -99999;
  int AudioVolume = 256;
  bool AudioDisable = false;

  // subtitles
  bool SubtitleDisable = false;

  // codec names per stream kind and the per-kind tags, languages and
  // bitstream filter chains
  TCodecChoice Codec[STREAM_KIND_COUNT];
  std::string CodecTag[STREAM_KIND_COUNT];
  std::string Language[STREAM_KIND_COUNT];
  std::vector<std::string> BitstreamFilters[STREAM_KIND_COUNT];

  // times, microseconds
  int64_t RecordingTime = INT64_MAX;
  int64_t StartTime = 0;
  int64_t InputTsOffset = 0;
  int64_t RecordingTimestamp = 0;  // "timestamp", seconds since 1970; 0 none
  std::map<int, double> InputTsScale;  // "itsscale" per stream index

  // files
  std::string FileFormat;  // "f"
  int64_t LimitFileSize = 0;
  int ProgramId = -1;
  bool LoopInput = false;
  int LoopOutput = -1;  // the muxers' own default
  bool RateEmulation = false;
  std::vector<std::pair<std::string, std::string>> Metadata;
  std::vector<TStreamMap> StreamMaps;
  std::vector<TMetadataMap> MetadataMaps;
  std::vector<TChapterMap> ChapterMaps;
  std::map<int, int> StreamIds;  // "streamid": output stream index -> id

  // synchronisation
  int VideoSyncMethod = -1;
  int AudioSyncMethod = 0;
  double AudioDriftThreshold = 0.1;
  double DtsDeltaThreshold = 10;
  double MuxPreload = 0.5;
  double MuxMaxDelay = 0.7;
  bool CopyTs = false;
  bool CopyTb = false;
  bool Shortest = false;
  bool ExitOnError = false;
  bool InputSync = false;
  bool CopyInitialNonKeyframes = false;
  bool DumpPackets = false;
  bool DumpHex = false;

  // the task's own
  int Verbose = 1;
  int ThreadCount = 0;  // 0: the libraries choose
};
