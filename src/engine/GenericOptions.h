#pragma once
// The generic option setter: every option name that no engine handler knows
// is looked up in the libraries' own option tables (codec contexts of each
// media type, format contexts, the scaler and the resampler, then the private
// options of every codec and format), checked against a scratch object, and
// kept for the contexts the task creates later. Legacy names are translated
// to their successors first, each translation logged at verbose.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/LegacyOptions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

enum TGenericTarget {
  gtCodec,          // AVCodecContext option; MediaMask tells the media types
  gtFormat,         // AVFormatContext option
  gtScaler,         // swscale context option
  gtResampler,      // swresample context option
  gtCodecPrivate,   // private option of at least one codec
  gtFormatPrivate,  // private option of at least one muxer or demuxer
};

struct TGenericEntry {
  std::string Name;
  std::string Value;
  TGenericTarget Target = gtCodec;
  int MediaMask = 0;    // AV_OPT_FLAG_VIDEO_PARAM | ..._AUDIO_PARAM | ..._SUBTITLE_PARAM
  int OptionFlags = 0;  // the library's flags of the option (encoding/decoding)
  int Type = 0;         // AVOptionType of the option that took the value
};

class TGenericOptions {
 public:
  // logSender: the sender of the log lines (the task).
  explicit TGenericOptions(void* logSender = nullptr) : logSender_(logSender) {}

  // False with error set ("Unrecognized option '%s'", "Invalid value '%s'
  // for option '%s'") when the option cannot be taken.
  bool Set(const std::string& name, const std::string& value, std::string& error);
  // The codec contexts of one media type only (as "b" for video and "ab"
  // for audio); result receives the option's value as an integer when
  // it has one.
  bool SetCodecOption(AVMediaType type, const std::string& name, const std::string& value, std::string& error,
                      int64_t* result = nullptr);

  // Dictionaries for a context about to be opened; the caller frees them.
  // Options of other media types, directions or codecs are left out; with
  // no private class (a format not known yet) every private format option
  // goes in.
  AVDictionary* CodecDictionary(const AVCodec* codec, bool encoding) const;
  AVDictionary* FormatDictionary(const AVClass* privateClass, bool output) const;
  AVDictionary* ResamplerDictionary() const;
  // The scaler flags in force ("sws_flags"; bicubic unless set).
  int ScalerFlags() const;
  // A codec context option of one media type as it stands after the kept
  // values ("strict", "b", ...).
  int64_t CodecInt(const std::string& name, AVMediaType type) const;

  const std::vector<TGenericEntry>& Entries() const { return entries_; }
  // The value kept for name and target, or nullptr.
  const TGenericEntry* Find(const std::string& name, TGenericTarget target) const;
  void Clear();

 private:
  bool SetOne(const std::string& name, const std::string& value, std::string& error);
  void Store(TGenericEntry entry);

  void* logSender_;
  std::vector<TGenericEntry> entries_;
  TLegacyState legacy_;
};
