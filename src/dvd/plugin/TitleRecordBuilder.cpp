/*
 * Builds a title's TTitleRecord from the title set's IFO attributes and the title's layout.
 * BuildTitleRecord zeroes the record and sets the length, then FillVideo maps the video attribute
 * bit fields through small lookup tables. FillAudio and FillSubtitles then walk the streams that
 * the first program chain enables, giving each one a program-stream id, a format and a language.
 * Chapter lengths are copied up to kMaxChapters, and the record is marked valid when any chapter
 * has cells.
 */
#include "dvd/plugin/TitleRecordBuilder.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>

#include "dvd/plugin/LanguageNames.h"

namespace {

// One row of kAudioFormats: the codec code recorded for an audio coding mode, and the base that
// FillAudio adds the stream number to.
struct TAudioFormat {
  int32_t Code;    // record codec code, 0 when the format is not carried
  int32_t IdBase;  // program-stream id of stream 0
};

// By the IFO's 3-bit audio coding mode.
constexpr TAudioFormat kAudioFormats[8] = {
    {ccAC3, 0x80},   // 0 AC-3
    {0, 0},          // 1 reserved
    {ccMPA, 0xC0},   // 2 MPEG-1
    {ccMPA, 0xC0},   // 3 MPEG-2 extended
    {ccLPCM, 0xA0},  // 4 linear PCM
    {0, 0},          // 5 SDDS
    {ccDTS, 0x88},   // 6 DTS
    {0, 0},          // 7 reserved
};

// Indexed by the IFO's 2-bit sample_frequency; the entries holding 0 give an audio entry a
// SampleRate of 0.
constexpr int32_t kSampleRates[4] = {48000, 96000, 0, 0};

// By the IFO's video_format: 0 is 525/60 (NTSC), 1 is 625/50 (PAL).
constexpr int32_t kNorms[4] = {nmNTSC, nmPAL, 2, 2};
// By display_aspect_ratio: 0 is 4:3, 3 is 16:9, the others are reserved.
constexpr int32_t kAspects[4] = {asp4x3, 2, 2, asp16x9};
// Widths and heights are indexed by picture_size, and the height table is picked by norm, so
// picture_size 3 gives 352x288 on a PAL title and 352x240 on an NTSC one.
constexpr int32_t kWidths[4] = {720, 704, 352, 352};
constexpr int32_t kHeights625[4] = {576, 576, 576, 288};
constexpr int32_t kHeights525[4] = {480, 480, 480, 240};

// The subpicture stream number a title of this aspect shows, taken from the
// chain's subpicture control word.
int SubpictureNumber(uint32_t control, int32_t aspect) {
  // A 16:9 title reads bits 16..20 of the control word and any other aspect reads bits 24..28; for
  // example, control 0x83050000 yields 3 for a 4:3 title and 5 for a 16:9 one.
  const int shift = aspect == asp16x9 ? 16 : 24;
  return static_cast<int>((control >> shift) & 0x1F);
}

// Zero-fills the whole field, then copies at most size bytes, so the text ends in a NUL only when
// it is shorter than the field.
void CopyText(char* field, std::size_t size, std::string_view text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

// The packed code holds two ASCII letters, high byte first; they are lower-cased and kept only
// when both are letters, so an absent or non-letter code leaves the code field empty.
void SetLanguage(char (&code)[4], char (&name)[64], bool hasLanguage, uint16_t packed) {
  std::string letters;
  if (hasLanguage) {
    const char first = static_cast<char>(std::tolower(packed >> 8));
    const char second = static_cast<char>(std::tolower(packed & 0xFF));
    if (std::isalpha(static_cast<unsigned char>(first)) &&
        std::isalpha(static_cast<unsigned char>(second)))
      letters = {first, second};
  }
  CopyText(code, sizeof code, letters);
  const std::string_view known = LanguageName(letters);
  // The name is LanguageName's text when it knows the letters, else the letters themselves, else
  // "Unknown" when there are none.
  CopyText(name, sizeof name, !known.empty() ? known : letters.empty() ? "Unknown" : letters);
}

// mpeg_version 0 means MPEG-1 and anything else MPEG-2; each attribute field is masked to two bits
// before indexing, so the four-entry tables are never overrun.
void FillVideo(const video_attr_t& video, TTitleRecord& record) {
  record.VideoType = video.mpeg_version == 0 ? ccMPEG1 : ccMPEG2;
  record.VideoID = kVideoStreamId;
  record.Norm = kNorms[video.video_format & 3];
  record.Aspect = kAspects[video.display_aspect_ratio & 3];
  record.Width = kWidths[video.picture_size & 3];
  const int32_t* heights = record.Norm == nmPAL ? kHeights625 : kHeights525;
  // A norm other than NTSC or PAL (the value 2 from kNorms) leaves Height at 0 rather than picking
  // a line count.
  record.Height = record.Norm == 2 ? 0 : heights[video.picture_size & 3];
}

// Only the first min(nr_of_vts_audio_streams, kMaxAudio) streams are examined. A stream is listed
// when bit 15 of its chain control word is set and its coding mode has a nonzero codec code. Bits
// 8..10 of the control word add to the format's id base, so an AC-3 stream numbered 2 gets id
// 0x82.
void FillAudio(const vtsi_mat_t& mat, const pgc_t& pgc, TTitleRecord& record) {
  const int streams = std::min<int>(mat.nr_of_vts_audio_streams, kMaxAudio);
  for (int i = 0; i < streams && record.AudioCount < kMaxAudio; ++i) {
    const uint16_t control = pgc.audio_control[i];
    if (!(control & 0x8000)) continue;
    const audio_attr_t& attr = mat.vts_audio_attr[i];
    const TAudioFormat& format = kAudioFormats[attr.audio_format & 7];
    if (!format.Code) continue;
    TAudioEntry& entry = record.Audio[record.AudioCount++];
    entry.Type = format.Code;
    entry.ID = format.IdBase + ((control >> 8) & 7);
    entry.SampleRate = kSampleRates[attr.sample_frequency & 3];
    // The attribute stores the channel count less one: 5 means six channels.
    entry.Channels = attr.channels + 1;
    SetLanguage(entry.LangCode, entry.LangName, attr.lang_type == 1, attr.lang_code);
  }
}

// Walks the subpicture streams the same way, with bit 31 of the 32-bit control word as the enable
// bit. The id depends on record.Aspect, so FillVideo must already have run.
void FillSubtitles(const vtsi_mat_t& mat, const pgc_t& pgc, TTitleRecord& record) {
  const int streams = std::min<int>(mat.nr_of_vts_subp_streams, kMaxSubtitles);
  for (int i = 0; i < streams && record.SubtitleCount < kMaxSubtitles; ++i) {
    const uint32_t control = pgc.subp_control[i];
    if (!(control & 0x80000000u)) continue;
    const subp_attr_t& attr = mat.vts_subp_attr[i];
    TSubtitleEntry& entry = record.Subtitle[record.SubtitleCount++];
    entry.Type = ccSUB;
    entry.ID = kSubpictureIdBase + SubpictureNumber(control, record.Aspect);
    SetLanguage(entry.LangCode, entry.LangName, attr.type == 1, attr.lang_code);
  }
}

}  // namespace

// Zeroing first makes every count start at 0 and leaves unset fields at 0. Without a first chain,
// the record gets no audio or subtitle entries.
void BuildTitleRecord(const ifo_handle_t& vts, const TTitleLayout& layout, TTitleRecord& record) {
  std::memset(&record, 0, sizeof record);
  const vtsi_mat_t& mat = *vts.vtsi_mat;
  record.Length = layout.Length;
  FillVideo(mat.vts_video_attr, record);
  if (layout.FirstChain) {
    FillAudio(mat, *layout.FirstChain, record);
    FillSubtitles(mat, *layout.FirstChain, record);
  }
  // Chapters past kMaxChapters are left out of ChapterLength but still count toward IsValid below.
  record.ChapterCount = static_cast<int32_t>(std::min<std::size_t>(layout.Chapters.size(), kMaxChapters));
  for (int32_t i = 0; i < record.ChapterCount; ++i) record.ChapterLength[i] = layout.Chapters[i].Seconds;
  bool playable = false;
  for (const TTitleChapter& chapter : layout.Chapters) playable = playable || !chapter.Cells.empty();
  record.IsValid = playable ? 1 : 0;
}
