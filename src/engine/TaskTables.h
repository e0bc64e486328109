#pragma once
// The input and output tables of a task and the per-stream state the
// transcode loop keeps.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "media/MediaOpen.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

class TVideoFilterGraph;
class TSubpictureOverlay;

struct TInputFile {
  AVFormatContext* Context = nullptr;
  std::string FileName;
  int64_t TsOffset = 0;  // microseconds, added to every packet
  int64_t Duration = AV_NOPTS_VALUE;
  int FirstStream = 0;  // index of its first stream in the input stream table
  int StreamCount = 0;  // streams known when it was opened
  TInputProperties Properties;
  bool Eof = false;
  bool EAgain = false;
  // The subpicture stream the source asks to burn into its video.
  std::unique_ptr<TSubpictureOverlay> Overlay;
  bool OverlayFailed = false;  // logged once

  TInputFile();
  ~TInputFile();
};

struct TInputStream {
  int FileIndex = 0;
  AVStream* Stream = nullptr;
  AVCodecContext* Decoder = nullptr;
  bool Unused = true;            // no output stream takes it yet
  bool Discarded = false;        // excluded by the options or the source
  bool BurnIn = false;           // the subpicture stream burned into the video
  double TsScale = 0;            // "itsscale"; 0 none
  int64_t Pts = 0;               // current time, microseconds
  int64_t NextPts = AV_NOPTS_VALUE;
  int64_t NextDts = AV_NOPTS_VALUE;  // next expected decoding time
  bool IsStart = true;
  bool PastRecordingTime = false;
  bool Flushed = false;
  int64_t CopyPtsLead = 0;  // pts - dts of the last copied packet that had both
  int64_t WallStart = 0;    // rate emulation: when its first packet was read
  // the last decoded audio format, to notice changes
  int AudioRate = 0;
  AVSampleFormat AudioFormat = AV_SAMPLE_FMT_NONE;
  int AudioChannels = 0;
  std::unique_ptr<TVideoFilterGraph> Deinterlacer;

  TInputStream();
  ~TInputStream();
};

struct TOutputFile {
  AVFormatContext* Context = nullptr;
  std::string FileName;
  bool CreatedFile = false;  // the file did not exist before: ours to remove on failure
  bool HeaderWritten = false;      // and no trailer yet
  bool HeaderEverWritten = false;
  int64_t Preload = 0;   // microseconds
  int LoopOutput = -1;
};

struct TOutputStream {
  int FileIndex = 0;
  int Index = 0;  // stream index in its file
  AVStream* Stream = nullptr;
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  int SourceIndex = -1;  // in the input stream table
  int SyncIndex = -1;
  AVCodecContext* Encoder = nullptr;
  bool StreamCopy = false;
  bool EncoderOpened = false;
  int64_t SyncOpts = 0;  // next output timestamp, encoder time base
  int64_t FrameNumber = 0;
  int64_t LastPts = AV_NOPTS_VALUE;  // of the last written packet, stream time base
  bool IsStart = true;
  float Quality = 0;  // last coded picture's quantizer (lambda units)
  // With "psnr": the summed squared errors per plane, of the last picture
  // and of all; with "qphist": pictures per whole quantizer.
  uint64_t LastError[3] = {};
  uint64_t TotalError[3] = {};
  int QpHistogram[52] = {};
  int64_t BytesWritten = 0;

  // video
  std::string Filters;
  SwsContext* Scaler = nullptr;
  AVFrame* Scaled = nullptr;
  int SourceWidth = 0;
  int SourceHeight = 0;
  AVPixelFormat SourceFormat = AV_PIX_FMT_NONE;
  std::unique_ptr<TVideoFilterGraph> Graph;
  std::vector<int64_t> ForcedKeyFrames;  // microseconds
  size_t NextForcedKeyFrame = 0;
  int TopFieldFirst = -1;

  // audio
  SwrContext* Resampler = nullptr;
  AVAudioFifo* Fifo = nullptr;
  int ResampleRate = 0;
  AVSampleFormat ResampleFormat = AV_SAMPLE_FMT_NONE;
  AVChannelLayout ResampleLayout = {};

  // bitstream filters, in order
  std::vector<AVBSFContext*> BitstreamFilters;

  // two-pass statistics
  FILE* PassLog = nullptr;

  TOutputStream();
  ~TOutputStream();
};
