#include "dvd/DriveMenu.h"

#include "dvd/OpticalDrives.h"

TDriveMenu BuildDriveMenu() {
  std::vector<std::string> roots;
  ListOpticalDrives(&roots);
  TDriveMenu menu;
  if (roots.empty()) {
    menu.Caption = "No DVD Device found";
    return menu;
  }
  menu.Caption = "Select DVD Device";
  menu.Enabled = true;
  for (const std::string& root : roots)
    menu.Items.push_back({root + " [" + VolumeLabel(root).value_or(kNoCdPresent) + "]", root});
  return menu;
}

std::string DriveRootFromCaption(const std::string& caption) {
  // "&&" stands for a literal "&"; a single "&" marks the accelerator.
  std::string plain;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] != '&')
      plain += caption[i];
    else if (i + 1 < caption.size())
      plain += caption[++i];
  }
  // The label is the last bracketed part; a path may hold " [" itself.
  const std::size_t open = plain.rfind(" [");
  return open == std::string::npos ? plain : plain.substr(0, open);
}
