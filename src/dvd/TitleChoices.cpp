/*
 * Mirrors the selected title's choices in the per-title controls and writes the user's changes
 * back. The constructor hooks the catalogue's OnSelectItem, so each selection change calls
 * Refresh, which rebuilds the controls from the row's entry; the destructor unhooks it. Each user
 * handler returns the busy notice while converting and does nothing when StoreTarget gives no
 * entry. Otherwise it changes its control and calls a Store method, which writes the entry's
 * choice and the row's column text. Refresh runs inside BeginUpdate/EndUpdate, so filling the
 * controls never writes back.
 */
#include "dvd/TitleChoices.h"

#include <algorithm>
#include <limits>

#include "dvd/DvdText.h"
#include "dvd/RecordCounts.h"
#include "dvd/TitleText.h"

namespace {

// Saturates instead of wrapping: 40000 becomes 32767, and -40000 becomes -32768.
int16_t To16(int value) {
  return static_cast<int16_t>(
      std::clamp(value, int{std::numeric_limits<int16_t>::min()}, int{std::numeric_limits<int16_t>::max()}));
}

// One item per entry ("English[0x80]") and a final one for none; the chosen
// item is the last entry with the stored ID, else the final item.
template <class TEntry>
TChoiceBox StreamBox(const TEntry* entries, int count, int chosenID) {
  // For example, entries with IDs 0x80 and 0x81 and a stored ID of 0 give three items and
  // ItemIndex 2, the final one. With no entries, the only item is "N/A" at index 0.
  TChoiceBox box;
  for (int j = 0; j < count; ++j) {
    box.Items.push_back(
        DvdSprintf("%s[0x%X]", FieldText(entries[j].LangName).c_str(), static_cast<unsigned>(entries[j].ID)));
    if (entries[j].ID == chosenID) box.ItemIndex = j;
  }
  box.Items.push_back(count > 0 ? "Disable" : "N/A");
  if (box.ItemIndex < 0) box.ItemIndex = count;
  return box;
}

// Stores the chosen entry's ID, or 0 for the final item or none; returns the
// row's column text.
template <class TEntry>
std::string StoreStream(const TEntry* entries, int count, int item, int32_t& chosenID) {
  // The final item and -1 both fall through here and store ID 0.
  if (item >= 0 && item < count) {
    chosenID = entries[item].ID;
    return StreamColumnText(entries[item].ID, FieldText(entries[item].LangCode));
  }
  chosenID = 0;
  return count > 0 ? "Disable" : "N/A";
}

}  // namespace

void TArrowState::SetRange(int min, int max) {
  Min = To16(min);
  // A title without chapters would get a maximum below the minimum; its
  // arrows then hold the one position 1 and the whole title is sent.
  Max = std::max(Min, To16(max));
  // Re-clamps the kept position into the new limits.
  SetPosition(Position);
}

void TArrowState::SetPosition(int position) { Position = To16(std::clamp(position, int{Min}, int{Max})); }

TTitleChoicesModel::TTitleChoicesModel(TTitleCatalogue& catalogue) : catalogue_(catalogue) {
  // Replaces any handler the catalogue had before.
  catalogue_.OnSelectItem = [this](int row, bool selected) { Refresh(row, selected); };
  Refresh(catalogue_.Selected(), catalogue_.Selected() >= 0);
}

TTitleChoicesModel::~TTitleChoicesModel() { catalogue_.OnSelectItem = nullptr; }

void TTitleChoicesModel::Refresh(int row, bool selected) {
  catalogue_.BeginUpdate();
  // The boxes are emptied on every call. When no entry is shown, the arrows and the deinterlace
  // box keep their last values and only Enabled turns false.
  controls_.Audio = {};
  controls_.Subtitle = {};
  const auto& rows = catalogue_.Rows();
  const TCatalogueEntry* entry =
      selected && row >= 0 && row < static_cast<int>(rows.size()) ? rows[row].Entry.get() : nullptr;
  if (entry) {
    const TTitleRecord& record = entry->Record;
    const TTitleChoices& choices = entry->Choices;
    const int chapters = ChapterEntryCount(record);
    controls_.To.SetRange(1, chapters);
    // A stored ToIndex of 11 shows position 12. A stored value past the chapters is clamped on
    // screen but stays in the entry until the next store.
    controls_.To.SetPosition(choices.ToIndex + 1);
    controls_.From.SetRange(1, chapters);
    controls_.From.SetPosition(choices.FromIndex + 1);
    controls_.Audio = StreamBox(record.Audio, AudioEntryCount(record), choices.AudioID);
    controls_.Subtitle = StreamBox(record.Subtitle, SubtitleEntryCount(record), choices.SubtitleID);
    controls_.Deinterlace = choices.Deinterlace != 0;
  }
  controls_.Enabled = entry != nullptr;
  catalogue_.EndUpdate();
}

TCatalogueEntry* TTitleChoicesModel::StoreTarget() {
  // Nonzero while Refresh or a catalogue load runs, when control changes come from the program.
  if (catalogue_.UpdateDepth() > 0) return nullptr;
  return catalogue_.SelectedEntry();
}

TUserNotice TTitleChoicesModel::Refused() {
  // The controls go back to what is stored.
  Refresh(catalogue_.Selected(), catalogue_.Selected() >= 0);
  return BusyNotice();
}

TUserNotice TTitleChoicesModel::MoveFrom(int position) {
  if (catalogue_.Busy()) return Refused();
  if (!StoreTarget()) return {};
  TArrowState& from = controls_.From;
  // With limits 1..12, a position of 15 becomes 12.
  const int next = std::clamp(position, int{from.Min}, int{from.Max});
  if (next == from.Position) return {};
  // To is moved and stored first: moving From from 3 to 8 with To at 5 leaves both at 8.
  if (next > controls_.To.Position) {
    controls_.To.SetPosition(next);
    StoreTo();
  }
  from.SetPosition(next);
  StoreFrom();
  return {};
}

TUserNotice TTitleChoicesModel::MoveTo(int position) {
  if (catalogue_.Busy()) return Refused();
  if (!StoreTarget()) return {};
  TArrowState& to = controls_.To;
  const int next = std::clamp(position, int{to.Min}, int{to.Max});
  if (next == to.Position) return {};
  // Likewise, From follows To down: moving To from 9 to 4 with From at 6 leaves both at 4.
  if (next < controls_.From.Position) {
    controls_.From.SetPosition(next);
    StoreFrom();
  }
  to.SetPosition(next);
  StoreTo();
  return {};
}

TUserNotice TTitleChoicesModel::ChooseAudio(int item) {
  if (catalogue_.Busy()) return Refused();
  if (!StoreTarget()) return {};
  // An item out of range becomes -1, which StoreStream stores as ID 0.
  controls_.Audio.ItemIndex = item >= 0 && item < static_cast<int>(controls_.Audio.Items.size()) ? item : -1;
  StoreAudio();
  return {};
}

TUserNotice TTitleChoicesModel::ChooseSubtitle(int item) {
  if (catalogue_.Busy()) return Refused();
  if (!StoreTarget()) return {};
  controls_.Subtitle.ItemIndex = item >= 0 && item < static_cast<int>(controls_.Subtitle.Items.size()) ? item : -1;
  StoreSubtitle();
  return {};
}

TUserNotice TTitleChoicesModel::SetDeinterlace(bool checked) {
  if (catalogue_.Busy()) return Refused();
  if (!StoreTarget()) return {};
  controls_.Deinterlace = checked;
  StoreDeinterlace();
  return {};
}

void TTitleChoicesModel::StoreFrom() {
  TCatalogueEntry* entry = StoreTarget();
  if (!entry) return;
  // Positions are 1-based and stored indices are 0-based.
  entry->Choices.FromIndex = controls_.From.Position - 1;
  catalogue_.SetSubItem(catalogue_.Selected(), tcFrom, controls_.From.Text());
}

void TTitleChoicesModel::StoreTo() {
  TCatalogueEntry* entry = StoreTarget();
  if (!entry) return;
  entry->Choices.ToIndex = controls_.To.Position - 1;
  catalogue_.SetSubItem(catalogue_.Selected(), tcTo, controls_.To.Text());
}

void TTitleChoicesModel::StoreAudio() {
  TCatalogueEntry* entry = StoreTarget();
  if (!entry) return;
  const TTitleRecord& record = entry->Record;
  catalogue_.SetSubItem(
      catalogue_.Selected(), tcAudio,
      StoreStream(record.Audio, AudioEntryCount(record), controls_.Audio.ItemIndex, entry->Choices.AudioID));
}

void TTitleChoicesModel::StoreSubtitle() {
  TCatalogueEntry* entry = StoreTarget();
  if (!entry) return;
  const TTitleRecord& record = entry->Record;
  catalogue_.SetSubItem(catalogue_.Selected(), tcSubtitle,
                        StoreStream(record.Subtitle, SubtitleEntryCount(record), controls_.Subtitle.ItemIndex,
                                    entry->Choices.SubtitleID));
}

void TTitleChoicesModel::StoreDeinterlace() {
  TCatalogueEntry* entry = StoreTarget();
  if (!entry) return;
  // Checked stores -1, and Refresh counts any nonzero value as checked.
  entry->Choices.Deinterlace = controls_.Deinterlace ? -1 : 0;
  catalogue_.SetSubItem(catalogue_.Selected(), tcDeinterlace, controls_.Deinterlace ? "Yes" : "No");
}
