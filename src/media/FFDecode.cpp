/*
 * Describes an opened libavformat input, both as a multi-line report and as a TFileStreamInfo
 * record. TCustomDecoder::Attach first checks that the loader has the needed libraries; Recompute
 * then caches the file size and the count and first index of each media kind. InfoText and
 * StreamInfo require an attached input and otherwise fail with "file not loaded.". Both read
 * metadata through CommonMetadataKey, which maps container-specific tag names such as TIT2 or INAM
 * to common ones, so a value is found whichever container supplied it.
 */
#include "media/FFDecode.h"

#include <strings.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/parseutils.h>
}

#include "media/FFLoad.h"
#include "media/FFLog.h"
#include "media/FFUtils.h"
#include "media/UnicodeProtocol.h"

namespace {

constexpr char kFileNotLoaded[] = "file not loaded.";

// Container-specific tag names and their common names; the first match wins.
struct TKeyPair {
  const char* native;
  const char* common;
};
// Matched by exact, case-sensitive key; a key not listed keeps its own name, so "TIT2" reads as
// "title" but "tit2" stays "tit2".
constexpr TKeyPair kMetadataKeys[] = {
    {"LEAD_PERFORMER", "performer"},
    {"PART_NUMBER", "track"},
    {"ALBUMARTIST", "album_artist"},
    {"TRACKNUMBER", "track"},
    {"DISCNUMBER", "disc"},
    {"Author", "artist"},
    {"X-CreationTime", "date"},
    {"CreationTime", "date"},
    {"SourceFilename", "filename"},
    {"X-Language", "language"},
    {"X-Disposition", "disposition"},
    {"X-Replaces", "replaces"},
    {"X-Depends", "depends"},
    {"X-Uses", "uses"},
    {"X-UsesFont", "usesfont"},
    {"WM/AlbumArtist", "album_artist"},
    {"WM/AlbumTitle", "album"},
    {"Author", "artist"},
    {"Description", "comment"},
    {"WM/Composer", "composer"},
    {"WM/EncodedBy", "encoded_by"},
    {"WM/EncodingSettings", "encoder"},
    {"WM/Genre", "genre"},
    {"WM/Language", "language"},
    {"WM/OriginalFilename", "filename"},
    {"WM/PartOfSet", "disc"},
    {"WM/Publisher", "publisher"},
    {"WM/Tool", "encoder"},
    {"WM/TrackNumber", "track"},
    {"WM/Track", "track"},
    {"WM/MediaStationCallSign", "service_provider"},
    {"WM/MediaStationName", "service_name"},
    {"IART", "artist"},
    {"ICMT", "comment"},
    {"ICOP", "copyright"},
    {"ICRD", "date"},
    {"IGNR", "genre"},
    {"ILNG", "language"},
    {"INAM", "title"},
    {"IPRD", "album"},
    {"IPRT", "track"},
    {"ISFT", "encoder"},
    {"ITCH", "encoded_by"},
    {"strn", "title"},
    {"TALB", "album"},
    {"TCOM", "composer"},
    {"TCON", "genre"},
    {"TCOP", "copyright"},
    {"TENC", "encoded_by"},
    {"TIT2", "title"},
    {"TLAN", "language"},
    {"TPE1", "artist"},
    {"TPE2", "album_artist"},
    {"TPE3", "performer"},
    {"TPOS", "disc"},
    {"TPUB", "publisher"},
    {"TRCK", "track"},
    {"TSSE", "encoder"},
    {"TDRL", "date"},
    {"TDRC", "date"},
    {"TDEN", "creation_time"},
    {"TSOA", "album-sort"},
    {"TSOP", "artist-sort"},
    {"TSOT", "title-sort"},
    {"TAL", "album"},
    {"TCO", "genre"},
    {"TT2", "title"},
    {"TEN", "encoded_by"},
    {"TP1", "artist"},
    {"TP2", "album_artist"},
    {"TP3", "performer"},
    {"TRK", "track"},
};

// The summary's texts and the common names they are read from, in order of preference.
struct TTextField {
  // A pointer to the member it fills; keys are tried in order and the first one present is taken,
  // so "artist" wins over "author" for Author.
  std::string TFileStreamInfo::*field;
  std::vector<std::string_view> keys;
};
const TTextField kTextFields[] = {
    {&TFileStreamInfo::Title, {"title"}},         {&TFileStreamInfo::Author, {"artist", "author"}},
    {&TFileStreamInfo::Copyright, {"copyright"}}, {&TFileStreamInfo::Comment, {"comment"}},
    {&TFileStreamInfo::Album, {"album"}},         {&TFileStreamInfo::Genre, {"genre"}},
};

struct TNumberField {
  int TFileStreamInfo::*field;
  std::vector<std::string_view> keys;
};
// Parsed with atoi, which stops at the first non-digit: a date "2004-05-01" gives Year 2004, a
// track "3/12" gives Track 3, and text without leading digits gives 0.
const TNumberField kNumberFields[] = {
    {&TFileStreamInfo::Year, {"date", "year"}},
    {&TFileStreamInfo::Track, {"track"}},
};

// The video rates of a stream line: which rate, and whether it is shown inverted.
struct TVideoRate {
  const char* unit;
  AVRational (*rate)(const AVStream* stream, const AVCodecContext* codec);
  bool inverse;
};
// Time bases are inverted before display: a tbn of 1/90000 shows as 90000, which RateText writes
// as "90k".
const TVideoRate kVideoRates[] = {
    {"fps", [](const AVStream* s, const AVCodecContext*) { return s->avg_frame_rate; }, false},
    {"tbr", [](const AVStream* s, const AVCodecContext*) { return s->r_frame_rate; }, false},
    {"tbn", [](const AVStream* s, const AVCodecContext*) { return s->time_base; }, true},
    // There is no stream codec any more; the decoder context's time base
    // counts when its parameters set one.
    {"tbc",
     [](const AVStream*, const AVCodecContext* c) {
       return c ? c->time_base : AVRational{0, 1};
     },
     true},
};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Two passes: vsnprintf first measures the text on a copy of the argument list, since a pass
// consumes it, then writes into a string of that length. The size + 1 lets it put its terminator
// in the string's own terminating slot. A formatting error gives an empty string.
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

// Entries of a dictionary, in order.
std::vector<const AVDictionaryEntry*> Entries(const AVDictionary* dictionary) {
  std::vector<const AVDictionaryEntry*> entries;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so each call steps to the entry
  // after the previous one.
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) entries.push_back(entry);
  return entries;
}

// The value of the first entry whose common name is the given one.
const char* MetadataValue(const AVDictionary* dictionary, std::string_view common) {
  // Each native key is mapped before comparing, and the comparison ignores case, so "TIT2",
  // "title" and "Title" all answer "title"; the first such entry in dictionary order wins.
  for (const auto* entry : Entries(dictionary))
    if (strcasecmp(CommonMetadataKey(entry->key).c_str(), std::string(common).c_str()) == 0) return entry->value;
  return nullptr;
}

void AddMetadata(std::vector<std::string>& lines, const AVDictionary* dictionary, const std::string& indent) {
  std::vector<const AVDictionaryEntry*> shown;
  // The language entry is left out because stream lines already show it; a dictionary with nothing
  // else adds no "Metadata:" heading.
  for (const auto* entry : Entries(dictionary))
    if (strcmp(entry->key, "language") != 0) shown.push_back(entry);
  if (shown.empty()) return;
  lines.push_back(indent + "Metadata:");
  // Keys appear under their common names, padded to 16 columns after two more spaces of indent.
  for (const auto* entry : shown)
    lines.push_back(Format("%s  %-16s: %s", indent.c_str(), CommonMetadataKey(entry->key).c_str(), entry->value));
}

// "%d.%.6d" seconds and microseconds, for a known, not negative time.
std::string StartTimeText(int64_t microseconds) {
  // For example, 1500000 microseconds gives "1.500000" and 25000 gives "0.025000".
  return Format("%" PRId64 ".%.6" PRId64, microseconds / AV_TIME_BASE, microseconds % AV_TIME_BASE);
}

std::string DurationText(int64_t microseconds) {
  return microseconds == AV_NOPTS_VALUE || microseconds < 0 ? "N/A" : FormatDuration(microseconds);
}

// The creation time carried in the metadata, seconds since 1970; -1 when none.
int64_t CreationTime(const AVDictionary* metadata) {
  const char* text = MetadataValue(metadata, "creation_time");
  int64_t microseconds = 0;
  // With the duration flag 0, av_parse_time reads a date and time as microseconds since 1970;
  // unparsable text and a time at or before 1970 both give -1.
  if (!text || av_parse_time(&microseconds, text, 0) < 0 || microseconds <= 0) return -1;
  return microseconds / AV_TIME_BASE;
}

std::string LocalTimeText(int64_t seconds) {
  const time_t value = static_cast<time_t>(seconds);
  struct tm local;
  char text[32];
  if (!localtime_r(&value, &local) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local)) return "";
  return text;
}

std::string StreamLine(const AVFormatContext* input, int index) {
  const AVStream* stream = input->streams[index];
  std::string line = Format("Stream #%d", index);
  // Formats flagged AVFMT_SHOW_IDS also show the container's stream id in hex, e.g. "Stream
  // #0[0x1e0]".
  if (input->iformat && (input->iformat->flags & AVFMT_SHOW_IDS)) line += Format("[0x%x]", stream->id);
  if (const AVDictionaryEntry* language = av_dict_get(stream->metadata, "language", nullptr, 0))
    line += Format("(%s)", language->value);
  // The time base is shown reduced, so 2/50 appears as "1/25"; a 0/0 base has divisor 0 and is
  // left out.
  const int64_t divisor = av_gcd(stream->time_base.num, stream->time_base.den);
  if (divisor > 0)
    line += Format(", %" PRId64 "/%" PRId64, stream->time_base.num / divisor, stream->time_base.den / divisor);

  // A temporary decoder context filled from the stream parameters gives the codec description and
  // the "tbc" rate; if allocation or copying fails, the description stays empty.
  AVCodecContext* codec = avcodec_alloc_context3(nullptr);
  char description[512] = "";
  if (codec && avcodec_parameters_to_context(codec, stream->codecpar) >= 0)
    avcodec_string(description, sizeof description, codec, 0);
  line += Format(": %s", description);

  const AVRational sar = stream->sample_aspect_ratio;
  const AVRational codecSar = stream->codecpar->sample_aspect_ratio;
  // Shown only when the stream sets its own aspect ratio and it differs from the codec's. DAR is
  // width x SAR num to height x SAR den, reduced: 720 x 576 at 16:15 gives 11520:8640, so "DAR
  // 4:3".
  if (sar.num && av_cmp_q(sar, codecSar) != 0) {
    int darNum = 0, darDen = 0;
    av_reduce(&darNum, &darDen, int64_t(stream->codecpar->width) * sar.num, int64_t(stream->codecpar->height) * sar.den,
              1024 * 1024);
    line += Format(", PAR %d:%d DAR %d:%d", sar.num, sar.den, darNum, darDen);
  }

  if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    for (const auto& rate : kVideoRates) {
      const AVRational value = rate.rate(stream, codec);
      // A rate with a zero numerator or denominator is skipped, which also keeps a zero time base
      // from being inverted.
      if (value.num && value.den)
        line += Format(", %s %s", RateText(rate.inverse ? 1 / av_q2d(value) : av_q2d(value)).c_str(), rate.unit);
    }
  }
  avcodec_free_context(&codec);

  if (stream->start_time != AV_NOPTS_VALUE) {
    const int64_t start = av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q);
    if (start >= 0) line += ", StartTime: " + StartTimeText(start);
  }
  const int64_t duration = stream->duration == AV_NOPTS_VALUE
                               ? AV_NOPTS_VALUE
                               : av_rescale_q(stream->duration, stream->time_base, AV_TIME_BASE_Q);
  line += ", Duration: " + DurationText(duration);
  return line;
}

void AddStream(std::vector<std::string>& lines, const AVFormatContext* input, int index) {
  lines.push_back(StreamLine(input, index));
  AddMetadata(lines, input->streams[index]->metadata, "  ");
}

// The loader's libraries the probe needs, checked in this order.
struct TRequiredLibrary {
  TLibraryItemIndex item;
  const char* missing;
};
// Attach stops at the first library the loader lacks and keeps that library's message as the last
// error.
const TRequiredLibrary kRequiredLibraries[] = {
    {liAVCodec, "LibAVCodec not loaded."},
    {liAVFormat, "LibAVFormat not loaded."},
    {liAVUtil, "LibAVUtil not loaded."},
    {liSwScale, "LibSwScale not loaded."},
};

}  // namespace

std::string RateText(double value) {
  // Rounded to hundredths to choose a form: 29.97 gives 2997 and "29.97", 25 gives 2500 and "25",
  // and 90000 gives 9000000, a whole multiple of 1000, so "90k".
  const uint64_t hundredths = static_cast<uint64_t>(std::llround(value * 100));
  if (hundredths % 100) return Format("%3.2f", value);
  if (hundredths % (100 * 1000)) return Format("%1.0f", value);
  return Format("%1.0fk", value / 1000);
}

std::string CommonMetadataKey(const std::string& key) {
  for (const auto& pair : kMetadataKeys)
    if (key == pair.native) return pair.common;
  return key;
}

TCustomDecoder::TCustomDecoder() { Recompute(); }

bool TCustomDecoder::Attach(AVFormatContext* input) {
  for (const auto& library : kRequiredLibraries) {
    // Checked on every call, even when this input is already attached.
    if (!FFLoader().LibraryLoaded(library.item)) {
      lastErrorMessage_ = library.missing;
      return false;
    }
  }
  // The same input again skips Recompute; a null input clears the cached counts and size.
  if (input == input_) return true;
  input_ = input;
  Recompute();
  return true;
}

int TCustomDecoder::StreamCount(AVMediaType kind) const {
  // Kinds outside libavutil's range, such as AVMEDIA_TYPE_UNKNOWN (-1), count 0; FirstStreamIndex
  // gives -1 for them and for kinds that have no stream.
  return kind >= 0 && kind < AVMEDIA_TYPE_NB ? kindCounts_[kind] : 0;
}

int TCustomDecoder::FirstStreamIndex(AVMediaType kind) const {
  return kind >= 0 && kind < AVMEDIA_TYPE_NB ? firstOfKind_[kind] : -1;
}

bool TCustomDecoder::RequireInput() {
  if (input_) return true;
  FFLogger().Log(this, llWarning, kFileNotLoaded);
  lastErrorMessage_ = kFileNotLoaded;
  return false;
}

void TCustomDecoder::Recompute() {
  // Every cached value is reset first, so a detached decoder reports zero streams and no first
  // index.
  kindCounts_.fill(0);
  firstOfKind_.fill(-1);
  fileSize_ = 0;
  streamCount_ = 0;
  programCount_ = 0;
  if (!input_) return;

  // The I/O context's own size is preferred; without one, or when its size is unknown, the name is
  // checked with stat and counted only if it names a regular file.
  const int64_t ownSize = input_->pb ? avio_size(input_->pb) : 0;
  struct stat info;
  const std::string fileName = input_->url ? NameFromLibrary(input_->url) : "";
  if (ownSize > 0)
    fileSize_ = ownSize;
  else if (!fileName.empty() && ::stat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode))
    fileSize_ = info.st_size;
  else
    fileSize_ = 0;

  streamCount_ = static_cast<int>(input_->nb_streams);
  programCount_ = static_cast<int>(input_->nb_programs);
  for (int index = 0; index < streamCount_; ++index) {
    const AVMediaType kind = input_->streams[index]->codecpar->codec_type;
    if (kind < 0 || kind >= AVMEDIA_TYPE_NB) continue;
    // The first index is recorded when a kind's count goes from 0 to 1: streams video, audio,
    // audio give an audio count of 2 and a first audio index of 1.
    if (kindCounts_[kind]++ == 0) firstOfKind_[kind] = index;
  }
}

std::string TFFDecoder::InfoText() {
  if (!RequireInput()) return "";
  const AVFormatContext* input = Input();
  std::vector<std::string> lines;

  lines.push_back(Format("File Name: %s", input->url ? NameFromLibrary(input->url).c_str() : ""));
  // A context without an input format falls back to its output format's names.
  const char* formatName = input->iformat ? input->iformat->name : input->oformat ? input->oformat->name : "";
  const char* longName = input->iformat ? input->iformat->long_name : input->oformat ? input->oformat->long_name : "";
  lines.push_back(Format("Format Name: %s", formatName));
  if (longName && *longName) lines.push_back(Format("Format Long Name: %s", longName));
  lines.push_back("File Size: " + FormatFileSize(FileSize()));

  lines.push_back("Duration: " + DurationText(input->duration));
  if (input->start_time != AV_NOPTS_VALUE && input->start_time >= 0)
    lines.push_back("StartTime: " + StartTimeText(input->start_time));
  lines.push_back(input->bit_rate < 1 ? std::string("Bit Rate: N/A")
                                      : Format("Bit Rate: %" PRId64 " kb/s", input->bit_rate / 1000));
  if (int64_t stamp = CreationTime(input->metadata); stamp > 0) lines.push_back("Time Stamp: " + LocalTimeText(stamp));

  AddMetadata(lines, input->metadata, "");

  for (unsigned i = 0; i < input->nb_chapters; ++i) {
    const AVChapter* chapter = input->chapters[i];
    // Chapter bounds are converted to seconds from each chapter's own time base: a start of 90000
    // at 1/90000 prints 1.000000.
    lines.push_back(Format("Chapter #%u: start %f, end %f", i, chapter->start * av_q2d(chapter->time_base),
                           chapter->end * av_q2d(chapter->time_base)));
    AddMetadata(lines, chapter->metadata, "  ");
  }

  // Streams listed under a program are marked, so the final loop shows each remaining stream once;
  // a stream in two programs appears under both, and an index out of range is skipped.
  std::vector<bool> shown(input->nb_streams, false);
  for (unsigned i = 0; i < input->nb_programs; ++i) {
    const AVProgram* program = input->programs[i];
    const char* provider = MetadataValue(program->metadata, "service_provider");
    const char* name = MetadataValue(program->metadata, "service_name");
    lines.push_back(Format("Program %d %s@%s", program->id, provider ? provider : "N/A", name ? name : "N/A"));
    AddMetadata(lines, program->metadata, "  ");
    for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
      const unsigned index = program->stream_index[k];
      if (index >= input->nb_streams) continue;
      AddStream(lines, input, static_cast<int>(index));
      shown[index] = true;
    }
  }
  for (unsigned index = 0; index < input->nb_streams; ++index)
    if (!shown[index]) AddStream(lines, input, static_cast<int>(index));

  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

TFileStreamInfo TFFDecoder::StreamInfo() {
  TFileStreamInfo info;
  if (!RequireInput()) return info;
  const AVFormatContext* input = Input();
  // The start time is kept even when negative, while a negative duration is not stored; an unknown
  // bit rate becomes -1, as does a missing creation time.
  if (input->start_time != AV_NOPTS_VALUE) info.StartTime = input->start_time;
  if (input->duration != AV_NOPTS_VALUE && input->duration >= 0) info.Duration = input->duration;
  info.FileSize = FileSize();
  info.BitRate = input->bit_rate > 0 ? input->bit_rate : -1;
  info.TimeStamp = CreationTime(input->metadata);
  info.StreamCount = StreamCount();
  info.ProgramCount = ProgramCount();
  for (const auto& text : kTextFields) {
    for (auto key : text.keys) {
      if (const char* value = MetadataValue(input->metadata, key)) {
        info.*text.field = value;
        break;
      }
    }
  }
  for (const auto& number : kNumberFields) {
    for (auto key : number.keys) {
      if (const char* value = MetadataValue(input->metadata, key)) {
        info.*number.field = std::atoi(value);
        break;
      }
    }
  }
  return info;
}
