/*
 * Holds the title list. Loading reads each title's record from the plug-in or from given records,
 * adds one row per title with its column texts and an entry of initial choices, logs the title's
 * report, and selects the first row. Tick actions and selection changes tell the view through
 * OnChange and OnSelectItem. Loading and every tick action return the busy notice while
 * IsConverting answers true.
 */
#include "dvd/TitleCatalogue.h"

#include "dvd/DvdPlugin.h"
#include "dvd/DvdText.h"
#include "dvd/RecordCounts.h"
#include "dvd/TitleText.h"

namespace {

// A fresh row shows the whole title: 12 chapters give Chapters "12", From "1" and To "12", plus
// the first audio and subtitle entries, or "N/A" when there are none.
std::vector<std::string> ValidSubItems(const TTitleRecord& record) {
  std::vector<std::string> items(tcColumnCount);
  const std::string chapters = std::to_string(ChapterEntryCount(record));
  items[tcLength] = LengthText(record.Length);
  items[tcChapters] = chapters;
  items[tcFrom] = "1";
  items[tcTo] = chapters;
  items[tcAudio] = AudioEntryCount(record) > 0
                       ? StreamColumnText(record.Audio[0].ID, FieldText(record.Audio[0].LangCode))
                       : "N/A";
  items[tcSubtitle] = SubtitleEntryCount(record) > 0
                          ? StreamColumnText(record.Subtitle[0].ID, FieldText(record.Subtitle[0].LangCode))
                          : "N/A";
  items[tcDeinterlace] = "No";
  return items;
}

}  // namespace

TTitleCatalogue::TTitleCatalogue(TDvdPlugin* plugin) : plugin_(plugin ? plugin : &DvdPlugin()) {}

TUserNotice TTitleCatalogue::LoadSource(const std::string& path) {
  if (Busy()) return BusyNotice();
  int count = 0;
  try {
    // A plug-in error becomes an error notice, and a count of 0 or less becomes the no-titles
    // notice in Load.
    count = plugin_->EnumTitles(path);
  } catch (const TDvdPluginError& error) {
    return {nkError, "", error.what()};
  }
  return Load(path, count, [this](int index, TTitleRecord& record) { return plugin_->GetTitle(index, record); });
}

TUserNotice TTitleCatalogue::LoadRecords(const std::string& path,
                                         const std::vector<std::optional<TTitleRecord>>& records) {
  if (Busy()) return BusyNotice();
  return Load(path, static_cast<int>(records.size()), [&records](int index, TTitleRecord& record) {
    if (!records[index]) return false;
    record = *records[index];
    return true;
  });
}

TUserNotice TTitleCatalogue::Load(const std::string& path, int count, const TRecordSource& source) {
  // Returns before anything is touched, so the earlier list and source path stay.
  if (count <= 0) return {nkInformation, "Message", kNoTitlesFound};

  sourcePath_ = path;
  // The whole reload runs inside an update, so the selection changes below store nothing into
  // entries.
  BeginUpdate();
  ClearCatalogue();
  if (OnClearLog) OnClearLog();
  Log(DvdSprintf("There are %d title(s) in %s", count, path.c_str()));
  // Every index gets a row, readable or not, so row i is always title i + 1.
  for (int index = 0; index < count; ++index) AddTitle(index, source);
  Select(0);
  EndUpdate();
  Changed();
  return {};
}

void TTitleCatalogue::AddTitle(int index, const TRecordSource& source) {
  auto entry = std::make_unique<TCatalogueEntry>();
  TTitleRow row;
  // On failure the row has no sub-items and no entry. The log counts from 0, so index 2 logs "#2"
  // under the caption "Title #3 is invalid".
  if (!source(index, entry->Record)) {
    row.Caption = InvalidTitleCaption(index + 1);
    rows_.push_back(std::move(row));
    Log(DvdSprintf("Calling DVDGetTitle(#%d) failed.", index));
    return;
  }
  entry->Choices = InitialChoices(index, entry->Record);
  row.Caption = TitleCaption(index + 1);
  row.SubItems = ValidSubItems(entry->Record);
  // The report is taken before the entry is moved into the row.
  const std::vector<std::string> report = TitleReportLines(index, entry->Record);
  row.Entry = std::move(entry);
  rows_.push_back(std::move(row));
  for (const std::string& line : report) Log(line);
}

void TTitleCatalogue::ClearCatalogue() {
  // Deselects first, so the OnSelectItem call for the old row still finds it.
  Select(-1);
  rows_.clear();
  Changed();
}

TUserNotice TTitleCatalogue::ChooseWholeDisc() {
  if (Busy()) return BusyNotice();
  if (rows_.empty()) return {};
  for (TTitleRow& row : rows_) row.Ticked = true;
  wholeDiscEnabled_ = false;
  mainMovieEnabled_ = true;
  Changed();
  return {};
}

TUserNotice TTitleCatalogue::ChooseMainMovie() {
  if (Busy()) return BusyNotice();
  if (rows_.empty()) return {};
  TTitleRow* winner = nullptr;
  int longest = -1;
  for (TTitleRow& row : rows_) {
    row.Ticked = false;
    if (!row.Entry) continue;
    // Whole seconds as displayed, so that the list and the choice agree.
    const int length = LengthSeconds(row.SubItems[tcLength]);
    // For example, 5400.2 s and 5400.9 s both show "01:30:00" and read back as 5400. The upper one
    // wins, since only a longer length replaces the winner.
    if (length > longest) {
      longest = length;
      winner = &row;
    }
  }
  // With no valid row, nothing stays ticked.
  if (winner) winner->Ticked = true;
  mainMovieEnabled_ = false;
  wholeDiscEnabled_ = true;
  Changed();
  return {};
}

TUserNotice TTitleCatalogue::CheckThisTitleOnly() {
  if (Busy()) return BusyNotice();
  if (rows_.empty() || selected_ < 0) return {};
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].Ticked = static_cast<int>(i) == selected_;
  Changed();
  return {};
}

TUserNotice TTitleCatalogue::CheckAllExceptThisTitle() {
  if (Busy()) return BusyNotice();
  if (rows_.empty() || selected_ < 0) return {};
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].Ticked = static_cast<int>(i) != selected_;
  Changed();
  return {};
}

TUserNotice TTitleCatalogue::SetTicked(int row, bool ticked) {
  if (Busy()) return BusyNotice();
  if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
  rows_[row].Ticked = ticked;
  Changed();
  return {};
}

void TTitleCatalogue::Select(int row) {
  // An out-of-range row means -1, and choosing the current row again raises no events.
  if (row < 0 || row >= static_cast<int>(rows_.size())) row = -1;
  if (row == selected_) return;
  const int previous = selected_;
  selected_ = row;
  if (previous >= 0 && OnSelectItem) OnSelectItem(previous, false);
  if (row >= 0 && OnSelectItem) OnSelectItem(row, true);
}

TCatalogueEntry* TTitleCatalogue::SelectedEntry() {
  return selected_ >= 0 ? rows_[selected_].Entry.get() : nullptr;
}

bool TTitleCatalogue::StartEnabled() const {
  for (const TTitleRow& row : rows_)
    if (row.Ticked) return true;
  return false;
}

void TTitleCatalogue::SetSubItem(int row, TTitleColumn column, const std::string& text) {
  // at() throws for a row out of range. Rows without an entry are skipped before the column is
  // used, as they have no sub-items.
  TTitleRow& target = rows_.at(row);
  if (!target.Entry) return;
  target.SubItems.at(column) = text;
  Changed();
}

void TTitleCatalogue::Log(const std::string& line) {
  if (OnLog) OnLog(line);
}

void TTitleCatalogue::Changed() {
  if (OnChange) OnChange();
}
