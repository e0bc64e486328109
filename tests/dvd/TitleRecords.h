/*
 * Builds TTitleRecord values for tests by chaining calls. The constructor starts from a valid
 * 60-second 720x576 title with video type 2, each setter changes one part and returns the maker,
 * and the conversion hands back the record.
 */
#pragma once
// Hand-made title records for the catalogue and choices cases.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

#include "dvd/TitleRecord.h"

// Zero-fills the field, then copies at most size bytes, so a text that fills the field has no
// terminating zero.
inline void SetText(char* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

struct TRecordMaker {
  TTitleRecord record{};

  TRecordMaker() {
    record.Length = 60;
    record.VideoType = 2;
    record.VideoID = 0xE0;
    record.Width = 720;
    record.Height = 576;
    record.IsValid = 1;
  }
  TRecordMaker& Length(double seconds) {
    record.Length = seconds;
    return *this;
  }
  // ChapterCount keeps the count given, but lengths are written only for the first kMaxChapters.
  TRecordMaker& Chapters(int count, double each = 10) {
    record.ChapterCount = count;
    for (int k = 0; k < count && k < kMaxChapters; ++k) record.ChapterLength[k] = each;
    return *this;
  }
  TRecordMaker& Audio(int type, int id, const std::string& code, const std::string& name, int rate = 48000,
                      int channels = 2) {
    // Each call appends at the next free slot and raises the count.
    TAudioEntry& entry = record.Audio[record.AudioCount++];
    entry = {type, id, rate, channels, {}, {}};
    SetText(entry.LangCode, sizeof entry.LangCode, code);
    SetText(entry.LangName, sizeof entry.LangName, name);
    return *this;
  }
  TRecordMaker& Subtitle(int id, const std::string& code, const std::string& name) {
    TSubtitleEntry& entry = record.Subtitle[record.SubtitleCount++];
    entry = {7, id, {}, {}};
    SetText(entry.LangCode, sizeof entry.LangCode, code);
    SetText(entry.LangName, sizeof entry.LangName, name);
    return *this;
  }
  operator TTitleRecord() const { return record; }
};
