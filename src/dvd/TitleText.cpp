/*
 * Formats a title record into the list texts and the log report. LengthText and LengthSeconds form
 * a pair: LengthSeconds reads back the Length column that LengthText wrote when the longest title
 * is chosen. The report's counts come from RecordCounts, so its loops stay inside the record's
 * arrays.
 */
#include "dvd/TitleText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "dvd/CodeNames.h"
#include "dvd/DvdText.h"
#include "dvd/RecordCounts.h"

namespace {

// Keeps garbage lengths (NaN, negative, absurdly large) printable.
int64_t WholeSeconds(double seconds) {
  // NaN, zero and negative lengths fail this test and give 0. The 1e12 limit keeps the cast within
  // int64.
  if (!(seconds > 0)) return 0;
  constexpr double kLimit = 1e12;
  return static_cast<int64_t>(std::trunc(std::min(seconds, kLimit)));
}

}  // namespace

std::string LengthText(double seconds) {
  const int64_t total = WholeSeconds(seconds);
  // 3725.9 s gives "01:02:05", and 360000 s gives "100:00:00", since %.2 pads to two digits but
  // does not cut.
  return DvdSprintf("%.2lld:%.2lld:%.2lld", static_cast<long long>(total / 3600),
                    static_cast<long long>(total % 3600 / 60), static_cast<long long>(total % 60));
}

int LengthSeconds(const std::string& text) {
  int hours = 0, minutes = 0, seconds = 0, consumed = 0;
  // %n must reach the end of the text, so "01:02:05" gives 3725, while "1:02:05x" or "01:02" give
  // -1.
  if (std::sscanf(text.c_str(), "%d:%2d:%2d%n", &hours, &minutes, &seconds, &consumed) != 3 ||
      consumed != static_cast<int>(text.size()) || hours < 0 || minutes < 0 || seconds < 0)
    return -1;
  return hours * 3600 + minutes * 60 + seconds;
}

std::string StreamColumnText(int id, const std::string& langCode) {
  // Decimal 128 shows as "ID[0x80], en".
  return DvdSprintf("ID[0x%X], %s", static_cast<unsigned>(id), langCode.c_str());
}

// Title 1 gives "Title_01", and 123 gives "Title_123".
std::string TitleCaption(int titleNumber) { return DvdSprintf("Title_%.2d", titleNumber); }

std::string InvalidTitleCaption(int titleNumber) { return "Title #" + std::to_string(titleNumber) + " is invalid"; }

std::vector<std::string> TitleReportLines(int index, const TTitleRecord& record) {
  std::vector<std::string> lines;
  // Seconds with two decimals, in the LC_NUMERIC locale that DvdSprintf follows.
  lines.push_back(DvdSprintf("Title #%d Length: %.2f", index + 1, record.Length));
  lines.push_back(DvdSprintf("  Video Type[%s], ID[0x%X], Frame Size[%dx%d], Norm[%s], Aspect[%s]",
                             CodecName(record.VideoType).c_str(), static_cast<unsigned>(record.VideoID), record.Width,
                             record.Height, NormName(record.Norm).c_str(), AspectName(record.Aspect).c_str()));

  const int audioCount = AudioEntryCount(record);
  // A record claiming 12 audio entries reports and lists 8.
  lines.push_back(DvdSprintf("  AduioCount: %d", audioCount));
  for (int j = 0; j < audioCount; ++j) {
    const TAudioEntry& audio = record.Audio[j];
    lines.push_back(DvdSprintf("    Audio #%d Type[%s], ID[0x%X], SampleRate[%d], Channels[%d], Language[%s, %s]", j,
                               CodecName(audio.Type).c_str(), static_cast<unsigned>(audio.ID), audio.SampleRate,
                               audio.Channels, FieldText(audio.LangCode).c_str(), FieldText(audio.LangName).c_str()));
  }

  const int subtitleCount = SubtitleEntryCount(record);
  lines.push_back(DvdSprintf("  SubtitleCount: %d", subtitleCount));
  for (int j = 0; j < subtitleCount; ++j) {
    const TSubtitleEntry& subtitle = record.Subtitle[j];
    lines.push_back(DvdSprintf("    Subtitle #%d Type[%s], ID[0x%X], Language[%s, %s]", j,
                               CodecName(subtitle.Type).c_str(), static_cast<unsigned>(subtitle.ID),
                               FieldText(subtitle.LangCode).c_str(), FieldText(subtitle.LangName).c_str()));
  }

  const int chapterCount = ChapterEntryCount(record);
  // A ChapterCount of 150 is clamped to 100, the full table, so only this count line is written.
  lines.push_back(DvdSprintf("  ChapterCount: %d", chapterCount));
  // A full chapter table is left out of the report.
  if (chapterCount < kMaxChapters)
    for (int k = 1; k <= chapterCount; ++k)
      lines.push_back(DvdSprintf("    Chapter #%d Length: %.2f", k, record.ChapterLength[k - 1]));

  // Any nonzero value counts as valid.
  lines.push_back(record.IsValid != 0 ? "  IsValid: True" : "  IsValid: False");
  return lines;
}
