#pragma once
// Counts of a title record limited to its arrays: the plug-in is not expected
// to report more, and nothing may read past the arrays when it does.
#include <algorithm>

#include "dvd/TitleRecord.h"

inline int AudioEntryCount(const TTitleRecord& record) { return std::clamp(record.AudioCount, 0, kMaxAudio); }
inline int SubtitleEntryCount(const TTitleRecord& record) {
  return std::clamp(record.SubtitleCount, 0, kMaxSubtitles);
}
inline int ChapterEntryCount(const TTitleRecord& record) { return std::clamp(record.ChapterCount, 0, kMaxChapters); }
