/*
 * Checks the format button layout: columns that fit a width, the cell of a format or class button
 * by index, and how LayoutFormatButtons packs only the offered formats page by page and hides
 * class buttons. Offered and IndexOf map format keys to their slots in BrandingFormats.
 */
#include <gtest/gtest.h>

#include "app/FormatGrid.h"

void PrintTo(const TCellPos& cell, std::ostream* out) { *out << "(" << cell.Left << ", " << cell.Top << ")"; }

namespace {

std::array<bool, BrandingFormatCount> Offered(std::initializer_list<const char*> keys) {
  std::array<bool, BrandingFormatCount> offered{};
  for (const char* key : keys)
    for (size_t i = 0; i < BrandingFormats.size(); ++i)
      if (std::string_view(BrandingFormats[i].Key) == key) offered[i] = true;
  return offered;
}

size_t IndexOf(std::string_view key) {
  for (size_t i = 0; i < BrandingFormats.size(); ++i)
    if (BrandingFormats[i].Key == key) return i;
  return BrandingFormats.size();
}

}  // namespace

// Columns are (width - 12) / 62, at least 1, so 260 gives 4 and 73 or 0 give 1; cells start at
// (10, 5), 64 apart across and 60 down, so index 5 at 4 columns is row 1, column 1. Class buttons
// run three to a row from (18, 15), 171 across and 32 down.
TEST(FormatGrid, CellsFollowTheColumnCount) {
  EXPECT_EQ(FormatGridColumns(260), 4);  // (260 - 12) div 62
  EXPECT_EQ(FormatGridColumns(73), 1);
  EXPECT_EQ(FormatGridColumns(0), 1);
  EXPECT_EQ(FormatButtonCell(0, 260), (TCellPos{10, 5}));
  EXPECT_EQ(FormatButtonCell(3, 260), (TCellPos{10 + 3 * 64, 5}));
  EXPECT_EQ(FormatButtonCell(5, 260), (TCellPos{10 + 64, 65}));
  EXPECT_EQ(FormatButtonCell(2, 5), (TCellPos{10, 125}));
  EXPECT_EQ(ClassButtonCell(2), (TCellPos{18 + 2 * 171, 15}));
  EXPECT_EQ(ClassButtonCell(3), (TCellPos{18, 47}));
}

// Width 150 gives (150 - 12) / 62 = 2 columns, so AVI and SWF fill row 0 and MOV starts row 1;
// IPAD and MP2 begin their own pages at the first cell.
TEST(FormatGrid, HiddenFormatsLeaveNoGaps) {
  const TFormatLayout layout = LayoutFormatButtons(Offered({"AVI", "SWF", "MOV", "IPAD", "MP2"}), 150);
  EXPECT_TRUE(layout.ButtonVisible[IndexOf("SWF")]);
  EXPECT_FALSE(layout.ButtonVisible[IndexOf("MP4")]);
  EXPECT_EQ(layout.ButtonCell[IndexOf("AVI")], (TCellPos{10, 5}));
  EXPECT_EQ(layout.ButtonCell[IndexOf("SWF")], (TCellPos{74, 5}));
  EXPECT_EQ(layout.ButtonCell[IndexOf("MOV")], (TCellPos{10, 65}));  // two columns at width 150
  EXPECT_EQ(layout.ButtonCell[IndexOf("IPAD")], (TCellPos{10, 5}));  // each page counts its own
  EXPECT_EQ(layout.ButtonCell[IndexOf("MP2")], (TCellPos{10, 5}));
  EXPECT_EQ(layout.ClassVisible, (std::array<bool, 3>{true, true, true}));
  EXPECT_EQ(layout.PagesTop, 54);
}

// With no offered format in the second class, the third class button moves into the second slot;
// with a single class left no class button shows and the pages rise from y 54 to y 2.
TEST(FormatGrid, ClassButtonsCloseUpAndVanishWhenOnlyOneClassIsLeft) {
  const TFormatLayout twoClasses = LayoutFormatButtons(Offered({"AVI", "FLAC"}), 300);
  EXPECT_EQ(twoClasses.ClassVisible, (std::array<bool, 3>{true, false, true}));
  EXPECT_EQ(twoClasses.ClassCell[2], (TCellPos{18 + 171, 15}));
  EXPECT_EQ(twoClasses.PagesTop, 54);

  const TFormatLayout audioOnly = LayoutFormatButtons(Offered({"WAV", "MP3", "FLAC"}), 300);
  EXPECT_EQ(audioOnly.ClassVisible, (std::array<bool, 3>{false, false, false}));
  EXPECT_EQ(audioOnly.PagesTop, 2);
  EXPECT_EQ(audioOnly.ButtonCell[IndexOf("FLAC")], (TCellPos{10 + 2 * 64, 5}));
}
