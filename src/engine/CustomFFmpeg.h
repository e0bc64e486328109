#pragma once
// The engine state of one conversion task: its option settings, its input
// and output tables and (later) its transcode loop. Options arrive as named
// text values through ParseOption, from option blocks, presets, targets and
// the fields of the application's option records.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/GenericOptions.h"
#include "engine/TaskOptions.h"
#include "engine/TaskSettings.h"
#include "engine/VideoHookChain.h"

struct TInputFile;
struct TOutputFile;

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

 protected:
  void Log(int level, const std::string& message) const;
  void LogFormat(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  void SetGeneric(const std::string& name, const std::string& value);

  TTaskSettings settings_;
  TGenericOptions generic_{this};
  TVideoHookChain videoHooks_;
  int64_t totalDuration_ = -1;
  std::vector<std::unique_ptr<TInputFile>> inputs_;
  std::vector<std::unique_ptr<TOutputFile>> outputs_;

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
  // The norm "auto" decides from the frame rate setting and the inputs.
  std::string AutoTargetNorm(const std::string& fallbackNorm);
  void SetStreamDefaults(const TStreamDefaults& defaults);

  int maxFiles_;
};
