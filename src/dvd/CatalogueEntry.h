#pragma once
// A catalogue entry: the plug-in's title record followed by the user's
// choices for that title. Owned by its row of the title list.
#include <cstdint>

#include "dvd/TitleRecord.h"

struct TTitleChoices {
  int32_t TitleIndex;     // 0-based, equal to the row's position
  int32_t FromIndex;      // first chapter, 0-based
  int32_t ToIndex;        // last chapter, 0-based; the chapter count until the user sets it
  int32_t AudioID;        // stream ID of the chosen audio entry; 0 = no audio
  int32_t SubtitleID;     // stream ID of the chosen subtitle entry; 0 = no subtitle
  int32_t AudioChannels;  // channels requested from the source
  int32_t Deinterlace;    // -1 deinterlace, 0 not
};

struct TCatalogueEntry {
  TTitleRecord Record;
  TTitleChoices Choices;
};

// The choices a title starts with when its source is loaded: the whole
// title, its first audio and subtitle entries, stereo, no deinterlacing.
TTitleChoices InitialChoices(int titleIndex, const TTitleRecord& record);
