#pragma once
// The engine state of one conversion task: its option settings, its input
// and output tables and its transcode loop. Options arrive as named text
// values through ParseOption, from option blocks, presets, targets and the
// fields of the application's option records; inputs and outputs are opened
// with the settings current at that moment; Run does the conversion.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/EncoderEvents.h"
#include "engine/GenericOptions.h"
#include "engine/Previewer.h"
#include "engine/TaskOptions.h"
#include "engine/TaskSettings.h"
#include "engine/VideoHookChain.h"
#include "media/PictureConverter.h"

struct TInputFile;
struct TInputStream;
struct TOutputFile;
struct TOutputStream;
class TPacketWorker;
struct AVFrame;
struct AVPacket;
struct AVSubtitle;

// The per-stream defaults of one SetOutputFile call: "def_" values from the
// record (or the first block line) and the block's codec, preset, size and
// filter lines still waiting for a "newaudio"/"newvideo"/"newsubtitle".
struct TStreamDefaults {
  std::vector<TOptionPair> Defaults;  // "def_acodec" ... "def_vf"
  std::vector<TOptionPair> Pending;   // in block order

  std::string Default(const std::string& name) const;
  void SetDefault(const std::string& name, const std::string& value);
  // The first pending value of name (removed from the list), else the
  // "def_" value.
  std::string Take(const std::string& name);
};

class TCustomFFmpeg {
 public:
  // maxFilesPerTask: inputs and outputs each; must lie in 1..512.
  explicit TCustomFFmpeg(int maxFilesPerTask);
  virtual ~TCustomFFmpeg();
  TCustomFFmpeg(const TCustomFFmpeg&) = delete;
  TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

  // Applies one option; raises FFmpegException on a bad value.
  void ParseOption(const std::string& name, const std::string& value);
  // One option per line, "name=value"; "<CRLF>" also separates lines.
  void ApplyOptionBlock(const std::string& block, bool isInput);
  // kind "apre", "vpre", "spre" or "fpre"; value a preset name or file.
  void ApplyPreset(const std::string& kind, const std::string& value);
  // type "vcd", "svcd", "dvd", "dv", "dv50"; norm "pal", "ntsc", "film" or
  // "auto"; fallbackNorm decides when "auto" cannot.
  void ApplyTarget(const std::string& type, const std::string& norm, const std::string& fallbackNorm);

  // The input record before its file is opened.
  void ApplyInputOptions(const TInputOptions& options);
  // The output record before its file is opened; returns the per-stream
  // defaults that ApplyStreamOptions needs once the file is open.
  TStreamDefaults ApplyOutputOptions(const TOutputOptions& options);
  // The "newaudio", "newvideo" and "newsubtitle" lines of the record's block.
  void ApplyStreamOptions(const TOutputOptions& options, TStreamDefaults& defaults);

  // The names ParseOption tests, in order.
  static std::vector<std::string> OptionNames();

  // An unknown option is an error (else it is ignored).
  bool StrictOptions = true;

  const TTaskSettings& Settings() const { return settings_; }
  const TGenericOptions& GenericOptions() const { return generic_; }
  const TVideoHookChain& VideoHooks() const { return videoHooks_; }
  int MaxFiles() const { return maxFiles_; }
  // Expected output duration in microseconds; -1 when unknown.
  int64_t TotalDuration() const { return totalDuration_; }
  int InputCount() const;
  int OutputCount() const;

  // Opens the next input with the current settings; false with
  // LastError() set when it cannot be opened.
  bool OpenInput(const std::string& fileName);
  // Opens the next output and creates its streams; the number of outputs,
  // or -1 with LastError() set. join: the inputs go one after another into
  // this output (when there is more than one input).
  int OpenOutput(const std::string& fileName, bool join);
  const std::string& LastError() const { return lastError_; }
  bool JoinMode() const { return joinMode_; }

  // The task body: prepares the run, transcodes until the inputs end or a
  // stop is requested, writes the trailers and reports. Never raises: an
  // error ends the task with ErrorFlag() and ErrorText().
  void Run();
  // Asks a running task to stop; safe from any thread.
  void RequestStop();
  bool StopRequested() const { return stopRequested_.load(); }
  // A task running without a thread of its own is stopped through its
  // watchdog: the next interrupt check reports the cancel.
  void CancelWatchdog();
  // Holds the loop at its next pass until resumed (a stop resumes it).
  void SetPaused(bool paused);
  bool Paused() const { return paused_.load(); }
  bool Running() const { return running_.load(); }
  bool Ended() const { return ended_.load(); }
  bool Finished() const { return finished_.load(); }
  bool ErrorFlag() const { return errorFlag_.load(); }
  std::string ErrorText() const;
  // Waits until the task body has ended (returns at once when it never
  // started); false when the time ran out first.
  bool WaitDone(int milliseconds) const;

  // Watchdog time-out of blocking opens, milliseconds; 0 or less: none.
  int IOTimeout = 0;
  // Minimum time between two progress reports, microseconds.
  int64_t ProgressInterval = 500000;
  // An existing output file is refused unless this is set.
  bool OverwriteOutput = false;

  // Set by the owner; called on the task's thread.
  std::function<void(AVFormatContext* input)> OnBeforeFindStreamInfo;
  std::function<void(const TProgressInfo& info)> OnProgress;
  std::function<void()> OnTerminate;
  // Decoded audio, packed (interleaved) whatever the decoder gave.
  std::function<void(int64_t pts, uint8_t* samples, int size, int sampleRate, int channels, AVSampleFormat format)>
      OnAudioHook;
  // Pictures as bitmaps: decoded (before filtering) and filtered (before
  // encoding); the handler may edit the bitmap.
  std::function<void(THookInfo& info)> OnVideoInputHook;
  std::function<void(THookInfo& info)> OnVideoOutputHook;
  std::function<void(const TPreviewInfo& info)> OnPreviewBitmap;
  TPreviewerFactory PreviewerFactory;

  // Bits per pixel of the bitmaps for hooks and previews: 8, 15, 16, 24 or
  // 32; anything else raises "Invalid BitsPixel %d".
  void SetHookBitmapBits(int bits);
  // Bit 0 shows pictures in the previewer, bit 1 raises preview bitmaps.
  // Switching bit 0 off frees the previewer.
  void SetPreviewFlags(int flags);
  int PreviewFlags() const { return previewFlags_; }

  // The task's done state goes to "not done" now, before a thread that will
  // run or end it is started, so that waiting for it cannot slip through.
  void MarkStarting();
  // Ends a task that never ran: not finished, no error, the terminate
  // callback as at the end of a run.
  void EndWithoutRun();
  // Raises OnTerminate, then wakes the waiters of WaitDone.
  void AnnounceEnd();
  // The opened input's context, or nullptr.
  AVFormatContext* InputContext(int index) const;

 protected:
  // Called before the inputs are closed, so that whatever looks at them can
  // let go first.
  virtual void InputsClosing() {}
  // Set by the owner: what the run must refuse for copied streams.
  bool audioHookSet_ = false;
  bool videoHookSet_ = false;
  std::atomic<int> previewFlags_{0};  // bit 0 preview, bit 1 preview bitmaps

  void Log(int level, const std::string& message) const;
  void LogFormat(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  void SetGeneric(const std::string& name, const std::string& value);

  TTaskSettings settings_;
  TGenericOptions generic_{this};
  TVideoHookChain videoHooks_;
  int64_t totalDuration_ = -1;
  std::vector<std::unique_ptr<TInputFile>> inputs_;
  std::vector<std::unique_ptr<TInputStream>> inputStreams_;
  std::vector<std::unique_ptr<TOutputFile>> outputs_;
  std::vector<std::unique_ptr<TOutputStream>> outputStreams_;
  std::string lastError_;

 private:
  using TOptionHandler = void (TCustomFFmpeg::*)(const std::string& name, const std::string& value);
  struct TOptionEntry {
    const char* Name;
    TOptionHandler Handler;
  };
  static std::span<const TOptionEntry> OptionTable();

  // handlers
  void OptDoNothing(const std::string& name, const std::string& value);
  void OptLogLevel(const std::string& name, const std::string& value);
  void OptFormat(const std::string& name, const std::string& value);
  void OptMap(const std::string& name, const std::string& value);
  void OptMapMetadata(const std::string& name, const std::string& value);
  void OptMapChapters(const std::string& name, const std::string& value);
  void OptRecordingTime(const std::string& name, const std::string& value);
  void OptLimitFileSize(const std::string& name, const std::string& value);
  void OptStartTime(const std::string& name, const std::string& value);
  void OptInputTsOffset(const std::string& name, const std::string& value);
  void OptInputTsScale(const std::string& name, const std::string& value);
  void OptRecordingTimestamp(const std::string& name, const std::string& value);
  void OptMetadata(const std::string& name, const std::string& value);
  void OptFrameLimit(const std::string& name, const std::string& value);
  void OptTimeLimit(const std::string& name, const std::string& value);
  void OptBoolean(const std::string& name, const std::string& value);
  void OptInteger(const std::string& name, const std::string& value);
  void OptFloat(const std::string& name, const std::string& value);
  void OptTarget(const std::string& name, const std::string& value);
  void OptThreads(const std::string& name, const std::string& value);
  void OptVideoSync(const std::string& name, const std::string& value);
  void OptBitrate(const std::string& name, const std::string& value);
  void OptFrameRate(const std::string& name, const std::string& value);
  void OptFrameSize(const std::string& name, const std::string& value);
  void OptAspect(const std::string& name, const std::string& value);
  void OptPixelFormat(const std::string& name, const std::string& value);
  void OptCropRemoved(const std::string& name, const std::string& value);
  void OptPadRemoved(const std::string& name, const std::string& value);
  void OptQScale(const std::string& name, const std::string& value);
  void OptString(const std::string& name, const std::string& value);
  void OptCodec(const std::string& name, const std::string& value);
  void OptPass(const std::string& name, const std::string& value);
  void OptVStats(const std::string& name, const std::string& value);
  void OptVideoHook(const std::string& name, const std::string& value);
  void OptVideoFilters(const std::string& name, const std::string& value);
  void OptMatrix(const std::string& name, const std::string& value);
  void OptCodecTag(const std::string& name, const std::string& value);
  void OptNewStream(const std::string& name, const std::string& value);
  void OptStreamId(const std::string& name, const std::string& value);
  void OptAudioQuality(const std::string& name, const std::string& value);
  void OptSampleFormat(const std::string& name, const std::string& value);
  void OptBitstreamFilter(const std::string& name, const std::string& value);
  void OptPreset(const std::string& name, const std::string& value);

  // Adds one stream of that kind to the last output file.
  void NewStream(TStreamKind kind);
  void NewVideoStream(int fileIndex);
  void NewAudioStream(int fileIndex);
  void NewSubtitleStream(int fileIndex);
  TOutputStream& NewOutputStream(int fileIndex, AVMediaType type, TStreamKind kind, const AVCodec* encoder);
  const AVCodec* ChooseEncoder(int fileIndex, AVMediaType type, TStreamKind kind);
  void FinishStream(AVStream* stream, TStreamKind kind);
  void CloseOutputOnFailure();

  // opening
  bool OpenInputFile(const std::string& fileName);
  void SetUpInputStreams(TInputFile& file, int fileIndex);
  bool CreateOutputFile(AVFormatContext* oc, const std::string& fileName);

  // preparing the run
  void PrepareRun();
  void PairStreams();
  int PairStream(const TOutputStream& ost, int onlyFile) const;
  void SetUpStreamCopy(TOutputStream& ost);
  void SetUpEncoding(TOutputStream& ost);
  void OpenEncoders();
  void OpenDecoders();
  void OpenDecoder(TInputStream& ist);
  void OpenOverlay(TInputStream& ist);
  void ApplyMetadataMaps();
  void WriteHeaders();
  void LogStreamMapping();

  // the loop
  void Transcode();
  int ChooseInput();
  bool StartNextJoinedInput();
  void FixTimestamps(TInputFile& file, TInputStream& ist, AVPacket* packet);
  bool ProcessPacket(int istIndex, AVPacket* packet);
  bool DecodeVideo(int istIndex, AVPacket* packet);
  bool DecodeAudio(int istIndex, AVPacket* packet);
  bool DecodeSubtitle(int istIndex, AVPacket* packet);
  void CopyPacket(TOutputStream& ost, TInputStream& ist, const AVPacket* packet);
  void HandleVideoFrame(int istIndex, AVFrame* frame);
  void HandleDeinterlacedFrame(int istIndex, AVFrame* frame);
  void HandleAudioFrame(int istIndex, AVFrame* frame);
  void ApplyVolume(AVFrame* frame) const;
  void FilterVideo(TOutputStream& ost, AVFrame* frame, bool flush);
  void VideoOut(TOutputStream& ost, AVFrame* frame, int64_t pts);
  AVFrame* ScaleVideo(TOutputStream& ost, AVFrame* frame);
  void EncodeVideo(TOutputStream& ost, AVFrame* frame);
  void AudioOut(TOutputStream& ost, AVFrame* frame, int64_t pts);
  void EncodeAudioFifo(TOutputStream& ost, bool flush);
  void SubtitleOut(TOutputStream& ost, const AVSubtitle& subtitle, int64_t pts);
  void DrainEncoder(TOutputStream& ost, const char* failure);
  void WriteEncodedPacket(TOutputStream& ost, AVPacket* packet);
  // Encoding on threads of their own, one for the video and one for the
  // audio encoders, where nothing in the run depends on the encoders'
  // progress between two packets.
  bool EncoderWorkerFits(AVMediaType type) const;
  void StartEncoderWorkers();
  // Every job done and its packets written: the encoders and the streams'
  // state are the loop's until the next job.
  void DrainEncoderWorkers();
  // Drained and gone: what follows encodes on the loop's thread.
  void StopEncoderWorkers();
  void WriteWorkerPackets(std::vector<AVPacket*>& packets);
  // The encoder's packets so far, each tagged with its stream.
  static void ReceiveWorkerPackets(TOutputStream& ost, std::vector<AVPacket*>& produced, const char* failure);
  void SubmitAudio(TOutputStream& ost, AVFrame* frame, int64_t pts);
  void DrainAudioEncoder(TOutputStream& ost);
  void WriteVideoStats(const TOutputStream& ost, const AVPacket* packet, int pictureType);
  void WritePacket(TOutputStream& ost, AVPacket* packet);
  void FlushDecoders(int fileIndex);
  void FlushEncoders();
  void WriteTrailers();
  void Cleanup();

  // reports
  void Report(bool isFinal, int fileIndex);

  // the I/O watchdog around blocking calls
  class TWatchdog;
  static bool CheckWatchdog(void* context, void* owner);
  static bool CheckStop(void* context, void* owner);
  void WaitWhilePaused();
  // Runs a video hook on the picture; false detaches the hook.
  bool RunVideoHook(const std::function<void(THookInfo&)>& hook, AVFrame* frame, int frameNumber);
  void Preview(AVFrame* frame);
  void SetError(const std::string& message);
  double OutputTime(const TOutputStream& ost) const;
  bool Deinterlacing(const TInputStream& ist) const;
  void CloseCodecs();
  // The norm "auto" decides from the frame rate setting and the inputs.
  std::string AutoTargetNorm(const std::string& fallbackNorm);
  void SetStreamDefaults(const TStreamDefaults& defaults);

  int maxFiles_;
  bool joinMode_ = false;
  int joinInput_ = 0;  // the input being joined

  // run state
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> errorFlag_{false};
  std::atomic<bool> paused_{false};
  mutable std::mutex stateLock_;  // guards errorText_ and the done state
  mutable std::condition_variable stateChanged_;
  std::string errorText_;
  bool done_ = true;
  bool ran_ = false;
  std::atomic<int64_t> watchdogStart_{0};
  std::atomic<bool> watchdogActive_{false};
  std::atomic<int> watchdogVerdict_{0};  // 1 timed out, 2 canceled
  int64_t startTime_ = 0;
  int64_t lastReport_ = 0;
  int lastFileIndex_ = 0;
  int framesDuplicated_ = 0;
  int framesDropped_ = 0;
  bool logDupDrop_ = false;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* filtered_ = nullptr;
  std::unique_ptr<TPacketWorker> videoWorker_;
  std::unique_ptr<TPacketWorker> audioWorker_;
  // Where the audio encoder's packets go while a worker job runs (set only
  // on the worker's thread); nullptr: straight to the muxer.
  std::vector<AVPacket*>* audioProduced_ = nullptr;
  FILE* vstats_ = nullptr;
  int scalerFlags_ = 4;  // "sws_flags" as the run started
  int64_t videoBytes_ = 0;  // coded video so far, for the statistics file

  // hooks and previews
  TFormatConverter hookConverter_;
  TFormatConverter previewConverter_;
  std::unique_ptr<TPreviewer> previewer_;
  int64_t lastPreview_ = 0;
  int decodedPictures_ = 0;
  bool inputHookActive_ = true;
  bool outputHookActive_ = true;
};
