// Option blocks, presets and the application's option records.
#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineText.h"
#include "engine/FFmpegException.h"
#include "engine/OptionPresets.h"
#include "media/FFLog.h"

namespace {

// Names an input block does not apply; an output block skips the codec and
// size names too, leaving them to the per-stream defaults.
const char* const SKIPPED_IN_BLOCKS[] = {"newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre", "vfilters", "vf"};
// Skipped only by output blocks, on top of SKIPPED_IN_BLOCKS, because ApplyOutputOptions feeds
// these names to the per-stream defaults.
const char* const SKIPPED_IN_OUTPUT_BLOCKS[] = {"acodec", "vcodec", "scodec", "s"};
// Block lines that feed the per-stream defaults of an output.
const char* const PER_STREAM_NAMES[] = {"acodec", "vcodec", "scodec", "apre", "vpre", "spre", "s", "vfilters", "vf"};

// The match is exact and case-sensitive, so it relies on BlockLines having lower-cased the names.
template <size_t N>
bool Listed(const char* const (&list)[N], const std::string& name) {
  return std::any_of(std::begin(list), std::end(list), [&](const char* item) { return name == item; });
}

// The block's lines as (lower-case name, value).
std::vector<TOptionPair> BlockLines(const std::string& block) {
  std::string text = UnixLineBreaks(TrimText(block));
  // A literal "<CRLF>" marker counts as a line break, so a block can be stored on one line.
  for (size_t at = text.find("<CRLF>"); at != std::string::npos; at = text.find("<CRLF>", at)) text.replace(at, 6, "\n");
  std::vector<TOptionPair> lines;
  for (const std::string& line : SplitText(text, '\n')) {
    if (line.empty()) continue;  // a blank line says nothing
    const size_t equals = line.find('=');
    lines.push_back({LowerText(line.substr(0, equals)), equals == std::string::npos ? "" : line.substr(equals + 1)});
  }
  return lines;
}

// Reads in binary mode, so the bytes are kept as they are. The result is false only when the file
// cannot be opened.
bool ReadWholeFile(const std::string& name, std::string& text) {
  std::ifstream file(name, std::ios::binary);
  if (!file) return false;
  text.assign(std::istreambuf_iterator<char>(file), {});
  return true;
}

// The kind of stream a preset option is about: "apre" audio, and so on.
TStreamKind PresetKind(const std::string& kind) {
  // Any other kind, "fpre" included, is treated as video.
  if (kind == "apre") return skAudio;
  if (kind == "spre") return skSubtitle;
  return skVideo;
}

}  // namespace

// Lines reach ParseOption in block order, so a later line overrides an earlier one for the same
// name.
void TCustomFFmpeg::ApplyOptionBlock(const std::string& block, bool isInput) {
  for (const auto& [name, value] : BlockLines(block)) {
    if (Listed(SKIPPED_IN_BLOCKS, name)) continue;
    if (!isInput && Listed(SKIPPED_IN_OUTPUT_BLOCKS, name)) continue;
    ParseOption(name, value);
  }
}

void TCustomFFmpeg::ApplyPreset(const std::string& kind, const std::string& value) {
  std::string presetName = value;
  std::string text;
  bool found = false;
  // "fpre" never looks up stored presets, so its value is always a file name. Other kinds try the
  // stored preset by name first, then "codec-value" for that kind's forced codec. For example,
  // vcodec libx264 with vpre "fast" tries "fast" and then "libx264-fast", and falls back to
  // reading the value as a file.
  if (kind != "fpre") {
    const TOptionsPreset* preset = FindOptionsPreset(value);
    const TCodecChoice& codec = settings_.Codec[PresetKind(kind)];
    if (!preset && !codec.Copy && !codec.Name.empty()) preset = FindOptionsPreset(codec.Name + "-" + value);
    if (preset) {
      presetName = preset->Name;
      text = preset->Text;
      found = true;
    }
  }
  if (!found && !ReadWholeFile(value, text)) throw FFmpegException(FormatText("Preset \"%s\" not found", value.c_str()));

  for (const std::string& rawLine : SplitText(UnixLineBreaks(TrimText(text)), '\n')) {
    const std::string line = TrimText(rawLine);
    // Blank lines and lines starting with '#' are skipped. A line with an empty name or an empty
    // value throws, naming the preset.
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    const std::string name = equals == std::string::npos ? line : line.substr(0, equals);
    const std::string setting = equals == std::string::npos ? "" : line.substr(equals + 1);
    if (name.empty() || setting.empty())
      throw FFmpegException(FormatText("%s: Invalid syntax: \"%s\"", presetName.c_str(), line.c_str()));
    const std::string lower = LowerText(name);
    // Codec lines go through ParseOption, so they change settings_.Codec. Every other line goes to
    // the generic options, and a rejected option throws only when StrictOptions is set.
    if (lower == "acodec" || lower == "vcodec" || lower == "scodec") {
      ParseOption(lower, setting);
      continue;
    }
    std::string error;
    if (!generic_.Set(name, setting, error) && StrictOptions)
      throw FFmpegException(FormatText("%s\r\n%s: Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
                                       error.c_str(), presetName.c_str(), line.c_str(), name.c_str(),
                                       setting.c_str()));
  }
}

void TCustomFFmpeg::ApplyInputOptions(const TInputOptions& options) {
  // The block is applied first so that the record's fields override anything it sets.
  ApplyOptionBlock(options.ExtOptions, true);
  if (!options.FileFormat.empty()) ParseOption("f", options.FileFormat);
  if (options.StartTime != NoTimestamp) settings_.StartTime = options.StartTime;
  if (options.ProgramID >= 0) settings_.ProgramId = options.ProgramID;
}

// Returns the defaults, whose Pending lines ApplyStreamOptions consumes for new streams. The
// numbered steps run in this order because each later step overrides what the earlier ones set.
TStreamDefaults TCustomFFmpeg::ApplyOutputOptions(const TOutputOptions& options) {
  // 1. The per-stream defaults: a record field wins over the block, the
  // first block line over later ones; every block line also waits in order.
  TStreamDefaults defaults;
  const std::pair<const char*, const std::string*> FIELDS[] = {
      {"acodec", &options.AudioCodec},     {"vcodec", &options.VideoCodec},   {"scodec", &options.SubtitleCodec},
      {"apre", &options.AudioPreset},      {"vpre", &options.VideoPreset},    {"spre", &options.SubtitlePreset},
      {"s", &options.FrameSize},           {"vf", &options.VideoFilters},
  };
  // A block line below fills a default only while Default gives empty for that name, which is what
  // makes the record fields win.
  for (const auto& [name, field] : FIELDS) defaults.SetDefault(name, *field);
  for (auto [name, value] : BlockLines(options.ExtOptions)) {
    if (!Listed(PER_STREAM_NAMES, name) || value.empty()) continue;
    // "vfilters" is folded into "vf", so both spellings share one default.
    if (name == "vfilters") name = "vf";
    if (defaults.Default(name).empty()) defaults.SetDefault(name, value);
    defaults.Pending.push_back({name, value});
  }

  // 2. Target.
  static const char* const TARGET_TYPES[] = {"", "vcd", "svcd", "dvd"};
  static const char* const TARGET_NORMS[] = {"auto", "pal", "ntsc"};
  const bool hasTarget = options.TargetType >= 1 && options.TargetType <= 3;
  std::string targetAudioCodec;
  if (hasTarget) {
    // A norm outside 0..2 falls back to "auto". The fallback norm is "pal" only for 1, and "ntsc"
    // for anything else.
    const int norm = options.TargetNorm >= 0 && options.TargetNorm <= 2 ? options.TargetNorm : 0;
    ApplyTarget(TARGET_TYPES[options.TargetType], TARGET_NORMS[norm],
                options.TargetFallbackNorm == 1 ? "pal" : "ntsc");
    // The target's audio codec is remembered so the ab decision in step 5 can compare the record's
    // codec with it.
    targetAudioCodec = settings_.Codec[skAudio].Name;
  }

  // 3. Codecs, then their presets.
  static const char* const CODEC_NAMES[] = {"acodec", "vcodec", "scodec"};
  // Codecs are set before presets because ApplyPreset's "codec-value" lookup reads
  // settings_.Codec.
  for (const char* name : CODEC_NAMES)
    if (!defaults.Default(name).empty()) ParseOption(name, defaults.Default(name));
  static const char* const PRESET_NAMES[] = {"apre", "vpre", "spre"};
  for (const char* name : PRESET_NAMES)
    if (!defaults.Default(name).empty()) ApplyPreset(name, defaults.Default(name));

  // 4. The block.
  ApplyOptionBlock(options.ExtOptions, false);

  // 5. The plain fields, in record order.
  auto positive = [&](const char* name, int value) {
    // Zero and negative values mean "not set" and are skipped.
    if (value > 0) ParseOption(name, std::to_string(value));
  };
  auto positiveFor = [&](AVMediaType type, const char* name, int value) {
    std::string error;
    // These go straight to the codec options of one media type. A rejection throws only when
    // StrictOptions is set.
    if (value > 0 && !generic_.SetCodecOption(type, name, std::to_string(value), error) && StrictOptions)
      throw FFmpegException(error);
  };
  auto text = [&](const char* name, const std::string& value) {
    if (!value.empty()) ParseOption(name, value);
  };
  auto flag = [&](const char* name, bool value) {
    if (value) ParseOption(name, "1");
  };
  auto seconds = [&](const char* name, float value) {
    // The value is formatted with %g, so 0.5 becomes "0.5".
    if (value > 0) ParseOption(name, FormatText("%g", static_cast<double>(value)));
  };
  text("f", options.FileFormat);
  positive("packetsize", options.PacketSize);
  positive("muxrate", options.MuxRate);
  seconds("muxdelay", options.MuxDelay);
  seconds("muxpreload", options.MuxPreload);
  flag("an", options.DisableAudio);
  // Volume 0 is passed on, because only negative values are treated as unset.
  if (options.AudioVolume >= 0) ParseOption("vol", std::to_string(options.AudioVolume));
  positive("ac", options.AudioChannels);
  positive("ar", options.AudioSampleRate);
  // A target's audio bitrate belongs to its own codec (DVD: 448 kbit/s AC-3,
  // beyond what MPEG audio allows); a record that names another audio codec
  // keeps its own bitrate.
  const bool otherAudioCodec = !options.AudioCodec.empty() && options.AudioCodec != targetAudioCodec;
  // For example, a DVD target with an empty AudioCodec keeps the target's bitrate, while
  // AudioCodec "mp2" on that target applies the record's AudioBitrate.
  if (!hasTarget || otherAudioCodec) positive("ab", options.AudioBitrate);
  positiveFor(AVMEDIA_TYPE_AUDIO, "bt", options.AudioBitrateTolerance);
  text("alang", options.AudioLanguage);
  // async, vsync and isync are always passed, even when they are zero.
  ParseOption("async", std::to_string(options.AudioSync));
  text("atag", options.AudioTag);
  flag("vn", options.DisableVideo);
  text("r", options.FrameRate);
  text("aspect", options.FrameAspectRatio);
  positiveFor(AVMEDIA_TYPE_VIDEO, "g", options.GroupPictureSize);
  // Any target keeps its own video bitrate.
  if (!hasTarget) positive("vb", options.VideoBitrate);
  positiveFor(AVMEDIA_TYPE_VIDEO, "maxrate", options.VideoMaxRate);
  positiveFor(AVMEDIA_TYPE_VIDEO, "minrate", options.VideoMinRate);
  positiveFor(AVMEDIA_TYPE_VIDEO, "bt", options.VideoBitrateTolerance);
  positiveFor(AVMEDIA_TYPE_VIDEO, "bufsize", options.VideoBufSize);
  ParseOption("vsync", std::to_string(options.VideoSync));
  text("vtag", options.VideoTag);
  text("vlang", options.VideoLanguage);
  flag("sn", options.DisableSubtitle);
  text("slang", options.SubtitleLanguage);
  ParseOption("isync", options.InputSync ? "1" : "0");
  flag("copyts", options.CopyTimestamps);
  if (options.StartTime != NoTimestamp) settings_.StartTime = options.StartTime;
  if (options.Duration != NoTimestamp) {
    settings_.RecordingTime = options.Duration;
    totalDuration_ = options.Duration;
  }
  // TimeStamp 0 means now, a positive value is used as given, and a negative value leaves
  // RecordingTimestamp unchanged.
  if (options.Info.TimeStamp == 0) settings_.RecordingTimestamp = time(nullptr);
  else if (options.Info.TimeStamp > 0) settings_.RecordingTimestamp = options.Info.TimeStamp;
  // A negative year or track becomes empty text, and empty entries are left out of Metadata.
  const std::pair<const char*, std::string> METADATA[] = {
      {"year", options.Info.Year >= 0 ? std::to_string(options.Info.Year) : ""},
      {"track", options.Info.Track >= 0 ? std::to_string(options.Info.Track) : ""},
      {"title", options.Info.Title},
      {"author", options.Info.Author},
      {"copyright", options.Info.Copyright},
      {"comment", options.Info.Comment},
      {"album", options.Info.Album},
      {"genre", options.Info.Genre},
  };
  for (const auto& [key, value] : METADATA)
    if (!value.empty()) settings_.Metadata.emplace_back(key, value);

  // 6. Size and filters of the first video stream.
  text("s", defaults.Default("s"));
  text("vf", defaults.Default("vf"));
  return defaults;
}

// Walks the block in order. For each newaudio, newvideo or newsubtitle line, the stream's settings
// taken from defaults are applied first, and then the new-stream line itself. Empty taken values
// are skipped, and names containing "pre" go through ApplyPreset rather than ParseOption.
void TCustomFFmpeg::ApplyStreamOptions(const TOutputOptions& options, TStreamDefaults& defaults) {
  // Each new stream first takes its own codec, preset, size and filters.
  struct TNewStream {
    const char* Line;
    std::vector<const char*> Takes;
  };
  static const TNewStream NEW_STREAMS[] = {
      {"newaudio", {"acodec", "apre"}},
      {"newvideo", {"vcodec", "vpre", "s", "vf"}},
      {"newsubtitle", {"scodec", "spre"}},
  };
  for (const auto& [name, value] : BlockLines(options.ExtOptions)) {
    for (const auto& stream : NEW_STREAMS) {
      if (name != stream.Line) continue;
      for (const char* taken : stream.Takes) {
        const std::string setting = defaults.Take(taken);
        if (setting.empty()) continue;
        if (std::string(taken).find("pre") != std::string::npos) ApplyPreset(taken, setting);
        else ParseOption(taken, setting);
      }
      ParseOption(name, value);
    }
  }
}
