#pragma once
// The drive menu: one top item, either "Select DVD Device" with one sub-item
// per optical drive, or the single disabled "No DVD Device found". Built once
// at start; the labels are those of that moment.
#include <string>
#include <vector>

struct TDriveMenuItem {
  std::string Caption;  // root + " [" + volume label + "]"
  std::string Root;
};

struct TDriveMenu {
  std::string Caption;
  bool Enabled = false;
  std::vector<TDriveMenuItem> Items;
};

constexpr const char* kNoCdPresent = "No CD Present";

TDriveMenu BuildDriveMenu();
// The root a sub-item stands for: its caption without accelerator marks, up
// to the " [" that opens the label.
std::string DriveRootFromCaption(const std::string& caption);
