/*
 * Turns catalogue rows into "opendvd:" addresses, one per title, from the source path and the
 * row's stored choices.
 */
#include "dvd/SourceAddress.h"

#include "dvd/DvdText.h"

std::string SourceAddress(const std::string& sourcePath, int titleNumber, const TTitleChoices& choices) {
  // Chapter indices are stored 0-based and written 1-based: FromIndex 0 and ToIndex 11 give
  // FromChapter=1,ToChapter=12.
  return DvdSprintf(
      "opendvd:%s|Title=%d,FromChapter=%d,ToChapter=%d,AudioID=%d,SubtitleID=%d,AudioChannels=%d,Deinterlace=%d",
      sourcePath.c_str(), titleNumber, choices.FromIndex + 1, choices.ToIndex + 1, choices.AudioID, choices.SubtitleID,
      choices.AudioChannels, choices.Deinterlace);
}

bool BuildSourceList(const TTitleCatalogue& catalogue, std::vector<std::string>& list) {
  list.clear();
  const auto& rows = catalogue.Rows();
  // The title number comes from the row position, so rows of unreadable titles keep the numbering
  // of the rest.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].Ticked && rows[i].Entry)
      list.push_back(SourceAddress(catalogue.SourcePath(), static_cast<int>(i) + 1, rows[i].Entry->Choices));
  return !list.empty();
}

std::optional<std::string> BuildSelectedSource(const TTitleCatalogue& catalogue) {
  const int row = catalogue.Selected();
  if (row < 0 || !catalogue.Rows()[row].Entry) return std::nullopt;
  return SourceAddress(catalogue.SourcePath(), row + 1, catalogue.Rows()[row].Entry->Choices);
}
