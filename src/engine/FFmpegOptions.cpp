// The option dispatcher of a task and its handlers.
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <ctime>
#include <filesystem>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineText.h"
#include "engine/FFmpegException.h"
#include "media/FFLog.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Settings that a handler reads as a Boolean, an integer, a float or text.
struct TBooleanSetting {
  const char* Name;
  bool& (*Field)(TTaskSettings&);
};
struct TIntegerSetting {
  const char* Name;
  int& (*Field)(TTaskSettings&);
  int Min;
  int Max;
};
struct TFloatSetting {
  const char* Name;
  double& (*Field)(TTaskSettings&);
};
struct TStringSetting {
  const char* Name;
  std::string& (*Field)(TTaskSettings&);
};

// Builds a captureless lambda that converts to the plain function pointer the tables hold; the
// auto& return keeps a reference to the member itself, so one entry works for any TTaskSettings
// object.
#define FIELD(member) [](TTaskSettings& s) -> auto& { return s.member; }

// Every name here is routed to OptBoolean in OptionTable. Any value except exactly "0" sets the
// field to true, so "-vn 1", "-vn yes" and an empty value all disable video.
const TBooleanSetting BOOLEAN_SETTINGS[] = {
    {"dump", FIELD(DumpPackets)},
    {"hex", FIELD(DumpHex)},
    {"re", FIELD(RateEmulation)},
    {"loop_input", FIELD(LoopInput)},
    {"copyts", FIELD(CopyTs)},
    {"copytb", FIELD(CopyTb)},
    {"shortest", FIELD(Shortest)},
    {"xerror", FIELD(ExitOnError)},
    {"copyinkf", FIELD(CopyInitialNonKeyframes)},
    {"intra", FIELD(IntraOnly)},
    {"vn", FIELD(VideoDisable)},
    {"sameq", FIELD(SameQuality)},
    {"deinterlace", FIELD(Deinterlace)},
    {"psnr", FIELD(DoPSNR)},
    {"qphist", FIELD(QpHistogram)},
    {"force_fps", FIELD(ForceFps)},
    {"an", FIELD(AudioDisable)},
    {"sn", FIELD(SubtitleDisable)},
    {"isync", FIELD(InputSync)},
};

// Bounds are inclusive and checked by OptInteger: "v" takes -10..10, "top" takes -1..1, and "ar"
// and "ac" refuse negatives; every other entry takes any int.
const TIntegerSetting INTEGER_SETTINGS[] = {
    {"loop_output", FIELD(LoopOutput), INT_MIN, INT_MAX},
    {"v", FIELD(Verbose), -10, 10},
    {"async", FIELD(AudioSyncMethod), INT_MIN, INT_MAX},
    {"vglobal", FIELD(VideoGlobalHeader), INT_MIN, INT_MAX},
    {"programid", FIELD(ProgramId), INT_MIN, INT_MAX},
    {"vdt", FIELD(VideoDiscard), INT_MIN, INT_MAX},
    {"me_threshold", FIELD(MeThreshold), INT_MIN, INT_MAX},
    {"top", FIELD(TopFieldFirst), -1, 1},
    {"dc", FIELD(IntraDCPrecision), INT_MIN, INT_MAX},
    {"ar", FIELD(AudioSampleRate), 0, INT_MAX},
    {"ac", FIELD(AudioChannels), 0, INT_MAX},
    {"vol", FIELD(AudioVolume), INT_MIN, INT_MAX},
    {"vc", FIELD(VideoChannel), INT_MIN, INT_MAX},
    {"dframes", FIELD(MaxDataFrames), INT_MIN, INT_MAX},
    {"vframes", FIELD(MaxVideoFrames), INT_MIN, INT_MAX},
    {"aframes", FIELD(MaxAudioFrames), INT_MIN, INT_MAX},
};

// Parsed by StrictFloat. muxdelay and muxpreload are read as seconds and turned into microseconds
// when CreateOutputFile opens the next output.
const TFloatSetting FLOAT_SETTINGS[] = {
    {"adrift_threshold", FIELD(AudioDriftThreshold)},
    {"dts_delta_threshold", FIELD(DtsDeltaThreshold)},
    {"muxdelay", FIELD(MuxMaxDelay)},
    {"muxpreload", FIELD(MuxPreload)},
};

// The three language entries write into Language indexed by stream kind; FinishStream puts the
// text on the next stream of that kind and then clears it.
const TStringSetting STRING_SETTINGS[] = {
    {"rc_override", FIELD(RcOverride)},
    {"passlogfile", FIELD(PassLogFile)},
    {"vlang", FIELD(Language[skVideo])},
    {"alang", FIELD(Language[skAudio])},
    {"slang", FIELD(Language[skSubtitle])},
    {"force_key_frames", FIELD(ForcedKeyFrames)},
    {"tvstd", FIELD(VideoStandard)},
};

#undef FIELD

// Linear scan with exact comparison; gives a pointer to the first matching entry, or nullptr when
// the name is absent. The decltype makes the result a pointer to a const entry of the table's own
// type.
template <typename TTable>
auto FindSetting(const TTable& table, const std::string& name) -> decltype(&table[0]) {
  for (const auto& entry : table)
    if (name == entry.Name) return &entry;
  return nullptr;
}

// The media kind an option name is about: its first letter.
TStreamKind KindOfName(const std::string& name) {
  // An empty name counts as video. "acodec", "atag" and "absf" map to audio, "scodec", "stag" and
  // "sbsf" to subtitle, and everything else, such as "vcodec", to video.
  switch (name.empty() ? 'v' : name[0]) {
    case 'a': return skAudio;
    case 's': return skSubtitle;
    default: return skVideo;
  }
}

// av_parse_time gives microseconds. With duration set, "90" and "00:01:30" both yield 90000000;
// without it the text is read as a date. A parse failure throws, naming the option and the text.
int64_t ParseTime(const std::string& name, const std::string& value, bool duration) {
  int64_t microseconds = 0;
  if (av_parse_time(&microseconds, value.c_str(), duration ? 1 : 0) < 0)
    throw FFmpegException(FormatText("Invalid %s specification for %s: %s", duration ? "duration" : "date",
                                     name.c_str(), value.c_str()));
  return microseconds;
}

// The folder of the program file, with a trailing "/".
std::string ProgramFolder() {
  // The error_code overload keeps a failed read_symlink from throwing; the function then falls
  // back to the current folder.
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "./";
  return exe.parent_path().string() + "/";
}

}  // namespace

// The option names in the order ParseOption tests them; blocks lower-case
// their names first, matching is exact.
std::span<const TCustomFFmpeg::TOptionEntry> TCustomFFmpeg::OptionTable() {
  using T = TCustomFFmpeg;
  // Names missing from this table fall through to SetGeneric. Several names share one handler,
  // which tells them apart by the name it is passed.
  static const TOptionEntry TABLE[] = {
      {"L", &T::OptDoNothing},
      {"h", &T::OptDoNothing},
      {"version", &T::OptDoNothing},
      {"formats", &T::OptDoNothing},
      {"codecs", &T::OptDoNothing},
      {"bsfs", &T::OptDoNothing},
      {"protocols", &T::OptDoNothing},
      {"filters", &T::OptDoNothing},
      {"loglevel", &T::OptLogLevel},
      {"f", &T::OptFormat},
      {"i", &T::OptDoNothing},
      {"y", &T::OptDoNothing},
      {"map", &T::OptMap},
      {"map_meta_data", &T::OptMapMetadata},
      {"map_chapters", &T::OptMapChapters},
      {"t", &T::OptRecordingTime},
      {"fs", &T::OptLimitFileSize},
      {"ss", &T::OptStartTime},
      {"itsoffset", &T::OptInputTsOffset},
      {"itsscale", &T::OptInputTsScale},
      {"timestamp", &T::OptRecordingTimestamp},
      {"metadata", &T::OptMetadata},
      {"dframes", &T::OptInteger},
      {"benchmark", &T::OptDoNothing},
      {"timelimit", &T::OptTimeLimit},
      {"dump", &T::OptBoolean},
      {"hex", &T::OptBoolean},
      {"re", &T::OptBoolean},
      {"loop_input", &T::OptBoolean},
      {"loop_output", &T::OptInteger},
      {"v", &T::OptInteger},
      {"target", &T::OptTarget},
      {"threads", &T::OptThreads},
      {"vsync", &T::OptVideoSync},
      {"async", &T::OptInteger},
      {"adrift_threshold", &T::OptFloat},
      {"vglobal", &T::OptInteger},
      {"copyts", &T::OptBoolean},
      {"copytb", &T::OptBoolean},
      {"shortest", &T::OptBoolean},
      {"dts_delta_threshold", &T::OptFloat},
      {"programid", &T::OptInteger},
      {"xerror", &T::OptBoolean},
      {"copyinkf", &T::OptBoolean},
      {"b", &T::OptBitrate},
      {"vb", &T::OptBitrate},
      {"vframes", &T::OptInteger},
      {"r", &T::OptFrameRate},
      {"s", &T::OptFrameSize},
      {"aspect", &T::OptAspect},
      {"pix_fmt", &T::OptPixelFormat},
      {"croptop", &T::OptCropRemoved},
      {"cropbottom", &T::OptCropRemoved},
      {"cropleft", &T::OptCropRemoved},
      {"cropright", &T::OptCropRemoved},
      {"padtop", &T::OptPadRemoved},
      {"padbottom", &T::OptPadRemoved},
      {"padleft", &T::OptPadRemoved},
      {"padright", &T::OptPadRemoved},
      {"padcolor", &T::OptPadRemoved},
      {"intra", &T::OptBoolean},
      {"vn", &T::OptBoolean},
      {"vdt", &T::OptInteger},
      {"qscale", &T::OptQScale},
      {"rc_override", &T::OptString},
      {"vcodec", &T::OptCodec},
      {"me_threshold", &T::OptInteger},
      {"sameq", &T::OptBoolean},
      {"pass", &T::OptPass},
      {"passlogfile", &T::OptString},
      {"deinterlace", &T::OptBoolean},
      {"psnr", &T::OptBoolean},
      {"vstats", &T::OptVStats},
      {"vstats_file", &T::OptVStats},
      {"vhook", &T::OptVideoHook},
      {"vfilters", &T::OptVideoFilters},
      {"vf", &T::OptVideoFilters},
      {"intra_matrix", &T::OptMatrix},
      {"inter_matrix", &T::OptMatrix},
      {"top", &T::OptInteger},
      {"dc", &T::OptInteger},
      {"vtag", &T::OptCodecTag},
      {"newvideo", &T::OptNewStream},
      {"vlang", &T::OptString},
      {"qphist", &T::OptBoolean},
      {"force_fps", &T::OptBoolean},
      {"streamid", &T::OptStreamId},
      {"force_key_frames", &T::OptString},
      {"ab", &T::OptBitrate},
      {"aframes", &T::OptInteger},
      {"aq", &T::OptAudioQuality},
      {"ar", &T::OptInteger},
      {"ac", &T::OptInteger},
      {"an", &T::OptBoolean},
      {"acodec", &T::OptCodec},
      {"atag", &T::OptCodecTag},
      {"vol", &T::OptInteger},
      {"newaudio", &T::OptNewStream},
      {"alang", &T::OptString},
      {"sample_fmt", &T::OptSampleFormat},
      {"sn", &T::OptBoolean},
      {"scodec", &T::OptCodec},
      {"newsubtitle", &T::OptNewStream},
      {"slang", &T::OptString},
      {"stag", &T::OptCodecTag},
      {"vc", &T::OptInteger},
      {"tvstd", &T::OptString},
      {"isync", &T::OptBoolean},
      {"muxdelay", &T::OptFloat},
      {"muxpreload", &T::OptFloat},
      {"absf", &T::OptBitstreamFilter},
      {"vbsf", &T::OptBitstreamFilter},
      {"sbsf", &T::OptBitstreamFilter},
      {"apre", &T::OptPreset},
      {"vpre", &T::OptPreset},
      {"spre", &T::OptPreset},
      {"fpre", &T::OptPreset},
  };
  // The static array outlives the call, so the span stays valid after return.
  return TABLE;
}

// Names come out in the same order as the entries of OptionTable.
std::vector<std::string> TCustomFFmpeg::OptionNames() {
  std::vector<std::string> names;
  for (const auto& entry : OptionTable()) names.push_back(entry.Name);
  return names;
}

// The first exact match wins. The handler is called through a member-function pointer with the
// original name, so shared handlers such as OptBitrate or OptCodec can tell "ab" from "b" or
// "acodec" from "vcodec".
void TCustomFFmpeg::ParseOption(const std::string& name, const std::string& value) {
  for (const auto& entry : OptionTable()) {
    if (name == entry.Name) {
      (this->*entry.Handler)(name, value);
      return;
    }
  }
  // Unknown names are handed to the generic option set instead of being refused here.
  SetGeneric(name, value);
}

void TCustomFFmpeg::SetGeneric(const std::string& name, const std::string& value) {
  std::string error;
  // A rejected generic option throws only under StrictOptions; otherwise its error text is dropped
  // and parsing goes on.
  if (!generic_.Set(name, value, error) && StrictOptions) throw FFmpegException(error);
}

void TCustomFFmpeg::OptDoNothing(const std::string& name, const std::string&) {
  // Options accepted only for compatibility, such as "-i" or "-y", just log their name and ignore
  // the value.
  Log(llInfo, "Do nothing: option - " + name);
}

void TCustomFFmpeg::OptLogLevel(const std::string&, const std::string& value) {
  // An unknown level name throws and leaves the current log level as it was.
  if (!FFLogger().SetLogLevelByName(value)) throw FFmpegException(FormatText("Invalid loglevel \"%s\"", value.c_str()));
}

void TCustomFFmpeg::OptFormat(const std::string&, const std::string& value) {
  // An empty value keeps any earlier format. CreateOutputFile clears FileFormat after each output,
  // so "-f" affects only the next output opened.
  if (!value.empty()) settings_.FileFormat = value;
}

// "file.stream[:syncfile.syncstream]"; without the sync part the stream is
// its own sync stream.
void TCustomFFmpeg::OptMap(const std::string&, const std::string& value) {
  TStreamMap map;
  const char* p = value.c_str();
  char* end = nullptr;
  // Base 0 is used, so "010" reads as octal and "0x10" as hex. With "0.1:1.0", strtol takes 0 and
  // stops at the ".".
  map.FileIndex = static_cast<int>(strtol(p, &end, 0));
  // Exactly one separator character is skipped, whatever it is. At the end of the string p stays
  // put, so the next strtol reads 0.
  p = *end ? end + 1 : end;
  map.StreamIndex = static_cast<int>(strtol(p, &end, 0));
  // Any character left after the stream index starts the sync part. For "0.1:1.0" this gives
  // stream 0.1 synced to 1.0.
  if (*end) {
    p = end + 1;
    map.SyncFileIndex = static_cast<int>(strtol(p, &end, 0));
    p = *end ? end + 1 : end;
    map.SyncStreamIndex = static_cast<int>(strtol(p, &end, 0));
  } else {
    // Without a sync part the stream is its own sync stream, for example "2.3" syncs to 2.3.
    map.SyncFileIndex = map.FileIndex;
    map.SyncStreamIndex = map.StreamIndex;
  }
  settings_.StreamMaps.push_back(map);
}

// "out[,kind[index]]:in[,kind[index]]", kind g, s, c or p.
void TCustomFFmpeg::OptMapMetadata(const std::string&, const std::string& value) {
  // Reads a file number, then an optional ",kind index". "0,s1" gives file 0, kind 's', index 1. A
  // letter other than g, s, c or p is not consumed, so the kind stays 'g' and strtol reads index
  // 0.
  auto parseSide = [](const char*& p, int& file, char& kind, int& index) {
    char* end = nullptr;
    file = static_cast<int>(strtol(p, &end, 0));
    p = end;
    kind = 'g';
    index = 0;
    if (*p == ',') {
      ++p;
      if (*p == 'g' || *p == 's' || *p == 'c' || *p == 'p') kind = *p++;
      index = static_cast<int>(strtol(p, &end, 0));
      p = end;
    }
  };
  TMetadataMap map;
  const char* p = value.c_str();
  parseSide(p, map.OutFile, map.OutKind, map.OutIndex);
  // Skips the single separator between the two sides. "1:0,s0" maps the global metadata of output
  // 1 from stream 0 of input 0.
  if (*p) ++p;
  parseSide(p, map.InFile, map.InKind, map.InIndex);
  settings_.MetadataMaps.push_back(map);
}

void TCustomFFmpeg::OptMapChapters(const std::string&, const std::string& value) {
  TChapterMap map;
  char* end = nullptr;
  // "out:in"; "1:0" copies the chapters of input 0 into output 1. Without the second number the
  // input file is 0.
  map.OutFile = static_cast<int>(strtol(value.c_str(), &end, 0));
  if (*end) ++end;
  map.InFile = static_cast<int>(strtol(end, &end, 0));
  settings_.ChapterMaps.push_back(map);
}

void TCustomFFmpeg::OptRecordingTime(const std::string& name, const std::string& value) {
  settings_.RecordingTime = ParseTime(name, value, true);
  // "-t" also becomes the expected total duration. OpenOutput in join mode may later replace it
  // with the sum of the input durations, capped by this value.
  totalDuration_ = settings_.RecordingTime;
}

void TCustomFFmpeg::OptLimitFileSize(const std::string&, const std::string& value) {
  settings_.LimitFileSize = StrictInt64(value);
}

void TCustomFFmpeg::OptStartTime(const std::string& name, const std::string& value) {
  settings_.StartTime = ParseTime(name, value, true);
}

void TCustomFFmpeg::OptInputTsOffset(const std::string& name, const std::string& value) {
  settings_.InputTsOffset = ParseTime(name, value, true);
}

// "stream:scale"
void TCustomFFmpeg::OptInputTsScale(const std::string&, const std::string& value) {
  // Without a colon, substr(0, npos) is the whole text and the scale is 1.0. "1:0.5" scales stream
  // 1 by 0.5, and "2" scales stream 2 by 1.0.
  const size_t colon = value.find(':');
  const int stream = StrictInt(value.substr(0, colon));
  const double scale = colon == std::string::npos ? 1.0 : StrictFloat(value.substr(colon + 1));
  // Negative indexes are refused before they become a key of InputTsScale.
  if (stream < 0) throw FFmpegException("Too large stream index");
  settings_.InputTsScale[stream] = scale;
}

void TCustomFFmpeg::OptRecordingTimestamp(const std::string& name, const std::string& value) {
  // A date parse gives microseconds since the epoch. Dividing by 1000000 keeps whole seconds,
  // which CreateOutputFile writes as creation_time.
  settings_.RecordingTimestamp = ParseTime(name, value, false) / 1000000;
}

void TCustomFFmpeg::OptMetadata(const std::string&, const std::string& value) {
  const size_t equals = value.find('=');
  // The text is split at the first '=', so "a=b=c" stores key "a" with value "b=c". An empty value
  // ("title=") is allowed, but an empty key is not.
  if (equals == std::string::npos) throw FFmpegException("Missing =");
  if (equals == 0) throw FFmpegException("wrong parameter of metadata");
  // Entries pile up until CreateOutputFile puts them on the next output and clears the list.
  settings_.Metadata.emplace_back(value.substr(0, equals), value.substr(equals + 1));
}

void TCustomFFmpeg::OptTimeLimit(const std::string&, const std::string&) {
  // Only logs a warning; the value is never read.
  Log(llWarning, "Warning: -timelimit not implemented on Windows");
}

void TCustomFFmpeg::OptBoolean(const std::string& name, const std::string& value) {
  const auto* setting = FindSetting(BOOLEAN_SETTINGS, name);
  // The comparison is with exactly "0", so "00" or "false" still set the field to true.
  setting->Field(settings_) = value != "0";
}

void TCustomFFmpeg::OptInteger(const std::string& name, const std::string& value) {
  const auto* setting = FindSetting(INTEGER_SETTINGS, name);
  // StrictInt throws FFmpegException for text it does not accept, so nothing is stored in that
  // case.
  const int number = StrictInt(value);
  // "-v 11" throws "The value for v was 11 which is not within -10 - 10", and the old value stays.
  if (number < setting->Min || number > setting->Max)
    throw FFmpegException(FormatText("The value for %s was %s which is not within %d - %d", name.c_str(),
                                     value.c_str(), setting->Min, setting->Max));
  setting->Field(settings_) = number;
}

void TCustomFFmpeg::OptFloat(const std::string& name, const std::string& value) {
  FindSetting(FLOAT_SETTINGS, name)->Field(settings_) = StrictFloat(value);
}

void TCustomFFmpeg::OptString(const std::string& name, const std::string& value) {
  FindSetting(STRING_SETTINGS, name)->Field(settings_) = value;
}

// "[pal-|ntsc-|film-]type"; without a prefix the norm is decided from the
// frame rate and the inputs, NTSC when nothing tells.
void TCustomFFmpeg::OptTarget(const std::string&, const std::string& value) {
  static const char* const NORMS[] = {"pal", "ntsc", "film"};
  for (const char* norm : NORMS) {
    const std::string prefix = std::string(norm) + "-";
    // compare on a value shorter than the prefix gives a nonzero result, so a short value such as
    // "vcd" safely falls through to the next norm.
    if (value.compare(0, prefix.size(), prefix) == 0) {
      // "pal-dvd" calls ApplyTarget("dvd", "pal", "ntsc"). Only the first matching norm is used.
      ApplyTarget(value.substr(prefix.size()), norm, "ntsc");
      return;
    }
  }
  // With no recognised prefix, the whole value is the type and the norm is left to ApplyTarget as
  // "auto".
  ApplyTarget(value, "auto", "ntsc");
}

void TCustomFFmpeg::OptThreads(const std::string&, const std::string& value) {
  // "auto" is stored as 0. NewOutputStream copies ThreadCount into each encoder's thread_count.
  settings_.ThreadCount = value == "auto" ? 0 : StrictInt(value);
  // The warning depends on the Verbose value at this moment, so "-v" given before "-threads"
  // decides whether it shows.
  if (settings_.Verbose >= 0)
    Log(llVerbose,
        "Warning: if the ffmpeg libraries were not compiled with thread support, it would be using thread "
        "emulation.");
}

void TCustomFFmpeg::OptVideoSync(const std::string&, const std::string& value) {
  // The names map to -1 through 2. Any other text must be an integer, so "-vsync 1" means the same
  // as "-vsync cfr".
  static const std::pair<const char*, int> NAMES[] = {{"auto", -1}, {"passthrough", 0}, {"cfr", 1}, {"vfr", 2}};
  for (const auto& [text, method] : NAMES) {
    if (value == text) {
      settings_.VideoSyncMethod = method;
      return;
    }
  }
  // StrictInt throws for text it refuses, and VideoSyncMethod is then left as it was.
  settings_.VideoSyncMethod = StrictInt(value);
}

void TCustomFFmpeg::OptBitrate(const std::string& name, const std::string& value) {
  // Only "ab" targets audio; "b" and "vb" both set the video bitrate. All three set the codec
  // option "b".
  const AVMediaType type = name == "ab" ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
  std::string error;
  int64_t rate = 0;
  // SetCodecOption reports the parsed rate through its last argument. When it fails and
  // StrictOptions is off, the value is dropped without a message.
  if (!generic_.SetCodecOption(type, "b", value, error, &rate)) {
    if (StrictOptions) throw FFmpegException(error);
    return;
  }
  // A parsed rate of 800 gets the warning, while 800000 does not.
  if (rate < 1000)
    Log(llWarning, "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
}

void TCustomFFmpeg::OptFrameRate(const std::string&, const std::string& value) {
  AVRational rate;
  // av_parse_video_rate accepts forms such as "25", "30000/1001" or named rates.
  if (av_parse_video_rate(&rate, value.c_str()) < 0) throw FFmpegException("Incorrect frame rate");
  settings_.FrameRate = rate;
}

void TCustomFFmpeg::OptFrameSize(const std::string&, const std::string& value) {
  int width = 0;
  int height = 0;
  // av_parse_video_size accepts "640x480" or a named size. Both dimensions are stored only after a
  // successful parse.
  if (av_parse_video_size(&width, &height, value.c_str()) < 0) throw FFmpegException("Incorrect frame size");
  settings_.FrameWidth = width;
  settings_.FrameHeight = height;
}

// "w:h" or a decimal number.
void TCustomFFmpeg::OptAspect(const std::string&, const std::string& value) {
  double aspect = 0;
  // With a colon, "16:9" gives 16/9, about 1.778. strtol on the whole text stops at the colon, so
  // it reads only the width.
  const size_t colon = value.find(':');
  if (colon != std::string::npos) {
    const double width = strtol(value.c_str(), nullptr, 10);
    const double height = strtol(value.c_str() + colon + 1, nullptr, 10);
    // A zero height yields 0, which the check below refuses. "4:0" therefore throws instead of
    // dividing by zero.
    aspect = height != 0 ? width / height : 0;
  } else {
    // Without a colon the text is a decimal ratio, such as "1.3333".
    aspect = strtod(value.c_str(), nullptr);
  }
  // Unparsable text also ends here, because strtol and strtod give 0. isfinite refuses "inf" and
  // "nan".
  if (aspect == 0 || !std::isfinite(aspect)) throw FFmpegException("Incorrect aspect ratio specification.");
  settings_.FrameAspectRatio = aspect;
}

void TCustomFFmpeg::OptPixelFormat(const std::string&, const std::string& value) {
  // "list" logs every pixel format name in library order and leaves the setting unchanged.
  if (value == "list") {
    for (const AVPixFmtDescriptor* desc = av_pix_fmt_desc_next(nullptr); desc; desc = av_pix_fmt_desc_next(desc))
      Log(llInfo, desc->name);
    return;
  }
  const AVPixelFormat format = av_get_pix_fmt(value.c_str());
  if (format == AV_PIX_FMT_NONE)
    throw FFmpegException(FormatText("Unknown pixel format requested: %s", value.c_str()));
  // The format is kept until the next video stream is made; NewVideoStream then resets it to
  // AV_PIX_FMT_NONE.
  settings_.PixelFormat = format;
}

void TCustomFFmpeg::OptCropRemoved(const std::string&, const std::string&) {
  // Any crop option throws, whatever its value.
  throw FFmpegException("Removed, use the crop filter instead");
}

void TCustomFFmpeg::OptPadRemoved(const std::string&, const std::string&) {
  // All five pad options, padcolor included, throw the same message.
  throw FFmpegException("Removed, use the pad filter instead");
}

void TCustomFFmpeg::OptQScale(const std::string&, const std::string& value) {
  const double scale = StrictFloat(value);
  // The accepted range is (0, 255]. NewVideoStream turns the stored scale into global_quality as
  // FF_QP2LAMBDA times the scale.
  if (scale <= 0 || scale > 255) throw FFmpegException("qscale must be > 0.0 and <= 255");
  settings_.VideoQScale = static_cast<float>(scale);
}

// An empty value changes nothing; "copy" asks for stream copy.
void TCustomFFmpeg::OptCodec(const std::string& name, const std::string& value) {
  if (value.empty()) return;
  // The kind comes from the first letter of the option: vcodec sets video, acodec audio and scodec
  // subtitle.
  TCodecChoice& choice = settings_.Codec[KindOfName(name)];
  if (value == "copy") {
    choice.Copy = true;
    // The name is cleared, so ChooseEncoder is never asked; a copied stream gets no encoder
    // context in NewOutputStream.
    choice.Name.clear();
    return;
  }
  choice.Copy = false;
  // CodecSuccessor may give a different name for the requested codec; only then is the change
  // logged.
  choice.Name = CodecSuccessor(value);
  if (choice.Name != value)
    LogFormat(llVerbose, "Codec \"%s\" translated to \"%s\"", value.c_str(), choice.Name.c_str());
}

void TCustomFFmpeg::OptPass(const std::string&, const std::string& value) {
  const int pass = StrictInt(value);
  // NewVideoStream maps 1 and 2 to the PASS1 and PASS2 encoder flags.
  if (pass != 1 && pass != 2) throw FFmpegException("pass number can be only 1 or 2");
  settings_.DoPass = pass;
}

void TCustomFFmpeg::OptVStats(const std::string& name, const std::string& value) {
  // "vstats_file" stores the given path, "vstats 0" turns the stats file off, and any other
  // "vstats" value picks a time-stamped name in the program folder, such as vstats_143005.log.
  if (name == "vstats_file") {
    settings_.VStatsFile = value;
  } else if (value == "0") {
    settings_.VStatsFile.clear();
  } else {
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // Sixteen bytes hold the six digits of "%H%M%S" and the terminator.
    char clock[16];
    strftime(clock, sizeof clock, "%H%M%S", &local);
    settings_.VStatsFile = FormatText("%svstats_%s.log", ProgramFolder().c_str(), clock);
  }
}

void TCustomFFmpeg::OptVideoHook(const std::string&, const std::string& value) {
  std::string error;
  // The hook's error text becomes the exception message.
  if (!videoHooks_.Add(value, error)) throw FFmpegException(error);
}

// Stored as given. NewVideoStream copies it to each new video stream and never clears it, so it
// applies to every later video stream.
void TCustomFFmpeg::OptVideoFilters(const std::string&, const std::string& value) { settings_.VideoFilters = value; }

// 64 comma-separated coefficients.
void TCustomFFmpeg::OptMatrix(const std::string& name, const std::string& value) {
  // Exactly 64 values are needed. atoi reads the leading number of each piece. If a comma is
  // missing, the error names the zero-based index of the last coefficient read, and text after the
  // 64th value is ignored.
  std::vector<uint16_t> matrix(64);
  const char* p = value.c_str();
  for (int i = 0; i < 64; ++i) {
    matrix[i] = static_cast<uint16_t>(atoi(p));
    // Stops before looking for a comma after the last coefficient, so no trailing comma is
    // required.
    if (i == 63) break;
    p = strchr(p, ',');
    if (!p) throw FFmpegException(FormatText("Syntax error in matrix \"%s\" at coeff %d", value.c_str(), i));
    ++p;
  }
  (name == "intra_matrix" ? settings_.IntraMatrix : settings_.InterMatrix) = matrix;
}

void TCustomFFmpeg::OptCodecTag(const std::string& name, const std::string& value) {
  bool isNumber = true;
  // StrictInt is tried only to classify the text; its exception just marks the value as not a
  // number.
  try {
    StrictInt(value);
  } catch (const FFmpegException&) {
    isNumber = false;
  }
  // An integer of any length, or exactly four characters such as "avc1", passes. NewOutputStream
  // later turns it into the numeric tag.
  if (!isNumber && value.size() != 4) throw FFmpegException("tag parameter must be 4 chars or int value");
  // Stored per kind by first letter: vtag, atag or stag.
  settings_.CodecTag[KindOfName(name)] = value;
}

void TCustomFFmpeg::OptNewStream(const std::string& name, const std::string&) {
  static const std::pair<const char*, TStreamKind> KINDS[] = {
      {"newvideo", skVideo}, {"newaudio", skAudio}, {"newsubtitle", skSubtitle}};
  // The value is ignored. NewStream attaches the stream to the most recently opened output and
  // throws if none exists yet.
  for (const auto& [text, kind] : KINDS)
    if (name == text) NewStream(kind);
}

// "index:value"
void TCustomFFmpeg::OptStreamId(const std::string& name, const std::string& value) {
  const size_t colon = value.find(':');
  if (colon == std::string::npos)
    throw FFmpegException(FormatText("Invalid value '%s' for option '%s', required syntax is 'index:value'",
                                     value.c_str(), name.c_str()));
  // "1:256" sets StreamIds[1] = 256. NewOutputStream gives that id to the stream with index 1 in
  // each output that reaches that index.
  const int index = StrictInt(value.substr(0, colon));
  const int id = StrictInt(value.substr(colon + 1));
  // Negative numbers on either side get the same syntax error as a missing colon.
  if (index < 0 || id < 0)
    throw FFmpegException(FormatText("Invalid value '%s' for option '%s', required syntax is 'index:value'",
                                     value.c_str(), name.c_str()));
  settings_.StreamIds[index] = id;
}

void TCustomFFmpeg::OptAudioQuality(const std::string&, const std::string& value) {
  // There is no range check here. NewAudioStream uses the value only when it is above -99999.
  settings_.AudioQScale = static_cast<float>(StrictFloat(value));
}

void TCustomFFmpeg::OptSampleFormat(const std::string&, const std::string& value) {
  if (value == "list") {
    // "list" walks every sample format below AV_SAMPLE_FMT_NB and logs its name, leaving the
    // setting unchanged.
    for (int format = 0; format < AV_SAMPLE_FMT_NB; ++format)
      Log(llInfo, av_get_sample_fmt_name(static_cast<AVSampleFormat>(format)));
    return;
  }
  const AVSampleFormat format = av_get_sample_fmt(value.c_str());
  // Unknown names throw, and SampleFormat keeps its earlier value.
  if (format == AV_SAMPLE_FMT_NONE) throw FFmpegException(FormatText("Invalid sample format \"%s\"", value.c_str()));
  settings_.SampleFormat = format;
}

void TCustomFFmpeg::OptBitstreamFilter(const std::string& name, const std::string& value) {
  // An empty value, or one that starts with '=', is ignored without a message.
  if (value.empty() || value[0] == '=') return;
  // Only the filter name before any '=' is checked and stored; "h264_mp4toannexb=x" keeps
  // "h264_mp4toannexb".
  const std::string filter = value.substr(0, value.find('='));
  if (!av_bsf_get_by_name(filter.c_str()))
    throw FFmpegException(FormatText("Unknown bitstream filter %s", filter.c_str()));
  // Queued per kind (absf audio, vbsf video, sbsf subtitle); NewOutputStream moves the whole queue
  // onto the next stream of that kind.
  settings_.BitstreamFilters[KindOfName(name)].push_back(filter);
}

// The option name is passed on, so ApplyPreset can tell apre, vpre, spre and fpre apart.
void TCustomFFmpeg::OptPreset(const std::string& name, const std::string& value) { ApplyPreset(name, value); }
