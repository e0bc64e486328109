/*
 * Pure positions for the format buttons. Offered formats are placed in BrandingFormats order,
 * counted separately for each class page. Each class with at least one placed button gets a class
 * button. When only one class remains, the class buttons are hidden and the pages move up.
 */
#include "app/FormatGrid.h"

#include <algorithm>

namespace {

constexpr int kPageMargin = 12;
constexpr int kButtonPitch = 62;
constexpr int kCellWidth = 64, kCellHeight = 60, kFirstLeft = 10, kFirstTop = 5;
constexpr int kClassWidth = 171, kClassHeight = 32, kClassLeft = 18, kClassTop = 15, kClassArea = 552;

}  // namespace

// Width 400 gives 388 / 62 = 6 columns, and any width below 74 gives 1.
int FormatGridColumns(int pageWidth) { return std::max(1, (pageWidth - kPageMargin) / kButtonPitch); }

TCellPos FormatButtonCell(int index, int pageWidth) {
  const int columns = FormatGridColumns(pageWidth);
  // The cell width of 64 differs from the pitch of 62 used to count columns. Index 7 with 6
  // columns lands at (74, 65).
  return {kFirstLeft + (index % columns) * kCellWidth, kFirstTop + (index / columns) * kCellHeight};
}

TCellPos ClassButtonCell(int index) {
  // 552 / 171 gives 3 class buttons per row.
  const int perRow = kClassArea / kClassWidth;
  return {kClassLeft + (index % perRow) * kClassWidth, kClassTop + (index / perRow) * kClassHeight};
}

TFormatLayout LayoutFormatButtons(const std::array<bool, BrandingFormatCount>& offered, int pageWidth) {
  TFormatLayout layout;
  std::array<int, 3> shownOnPage{};
  for (size_t i = 0; i < BrandingFormats.size(); ++i) {
    if (!offered[i]) continue;
    // Each class keeps its own counter, so each page starts at index 0 and hidden formats leave no
    // gaps.
    int& shown = shownOnPage[BrandingFormats[i].Class];
    layout.ButtonVisible[i] = true;
    layout.ButtonCell[i] = FormatButtonCell(shown++, pageWidth);
  }

  int classes = 0;
  for (size_t c = 0; c < shownOnPage.size(); ++c) {
    if (shownOnPage[c] == 0) continue;
    layout.ClassVisible[c] = true;
    layout.ClassCell[c] = ClassButtonCell(classes++);
  }
  // With no offered format at all, no class button shows and PagesTop keeps its default.
  if (classes == 1) {
    layout.ClassVisible = {};
    layout.PagesTop = FormatPagesTopAlone;
  }
  return layout;
}
