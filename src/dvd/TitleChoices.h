#pragma once
// The per-title controls of the main window as a model: the From and To
// chapter arrows, the audio and subtitle boxes and the deinterlace box. They
// show the selected row's choices and store the user's changes into its
// catalogue entry and its columns.
#include <cstdint>
#include <string>
#include <vector>

#include "dvd/TitleCatalogue.h"
#include "dvd/UserNotice.h"

// An up/down arrow pair: 16-bit limits, the position kept within them.
struct TArrowState {
  int16_t Min = 0;
  int16_t Max = 100;
  int16_t Position = 0;

  void SetRange(int min, int max);
  void SetPosition(int position);
  // The read-only field beside the arrows shows the position.
  std::string Text() const { return std::to_string(Position); }
};

struct TChoiceBox {
  std::vector<std::string> Items;
  int ItemIndex = -1;  // -1: nothing chosen
};

struct TTitleControls {
  bool Enabled = false;
  TArrowState From;
  TArrowState To;
  TChoiceBox Audio;
  TChoiceBox Subtitle;
  bool Deinterlace = false;
};

class TTitleChoicesModel {
 public:
  // Follows the catalogue's selection until destroyed.
  explicit TTitleChoicesModel(TTitleCatalogue& catalogue);
  ~TTitleChoicesModel();
  TTitleChoicesModel(const TTitleChoicesModel&) = delete;
  TTitleChoicesModel& operator=(const TTitleChoicesModel&) = delete;

  const TTitleControls& Controls() const { return controls_; }

  // Shows the row's stored choices, or disables the controls (lvTitlesSelectItem).
  void Refresh(int row, bool selected);

  // The arrows moved to a new position (clamped to their limits). Moving From
  // above To takes To along; moving To below From takes From along.
  TUserNotice MoveFrom(int position);
  TUserNotice MoveTo(int position);
  // One click on an arrow: +1 up, -1 down.
  TUserNotice ClickFrom(int step) { return MoveFrom(controls_.From.Position + step); }
  TUserNotice ClickTo(int step) { return MoveTo(controls_.To.Position + step); }
  // An item of a box was chosen (-1 for none).
  TUserNotice ChooseAudio(int item);
  TUserNotice ChooseSubtitle(int item);
  TUserNotice SetDeinterlace(bool checked);

 private:
  // The entry the store handlers write to, or nullptr when they must not.
  TCatalogueEntry* StoreTarget();
  TUserNotice Refused();
  void StoreFrom();
  void StoreTo();
  void StoreAudio();
  void StoreSubtitle();
  void StoreDeinterlace();

  TTitleCatalogue& catalogue_;
  TTitleControls controls_;
};
