/*
 * Builds the starting choices for a freshly loaded title, taking its first audio and subtitle
 * entries when the record has any and 0 otherwise.
 */
#include "dvd/CatalogueEntry.h"

#include "dvd/RecordCounts.h"

TTitleChoices InitialChoices(int titleIndex, const TTitleRecord& record) {
  TTitleChoices choices{};
  choices.TitleIndex = titleIndex;
  choices.FromIndex = 0;
  choices.ToIndex = ChapterEntryCount(record);
  choices.AudioID = AudioEntryCount(record) > 0 ? record.Audio[0].ID : 0;
  choices.SubtitleID = SubtitleEntryCount(record) > 0 ? record.Subtitle[0].ID : 0;
  choices.AudioChannels = 2;
  choices.Deinterlace = 0;
  return choices;
}
