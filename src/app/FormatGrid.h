#pragma once
// Where the format buttons and the class buttons go, from the formats the
// branding offers. Pure arithmetic: the windows apply the result.
#include <array>

#include "app/Branding.h"

struct TCellPos {
  int Left = 0;
  int Top = 0;
  bool operator==(const TCellPos&) const = default;
};

// Buttons per row on a class page: (page width - 12) div 62, at least 1.
int FormatGridColumns(int pageWidth);
// The i-th shown button of a page: column i mod c, row i div c; 64 x 60 cells
// from (10, 5).
TCellPos FormatButtonCell(int index, int pageWidth);
// The i-th shown class button: 171 x 32 cells from (18, 15), three to a row.
TCellPos ClassButtonCell(int index);

inline constexpr int FormatPagesTopWithClasses = 54;
inline constexpr int FormatPagesTopAlone = 2;

struct TFormatLayout {
  std::array<bool, BrandingFormatCount> ButtonVisible{};  // in BrandingFormats order
  std::array<TCellPos, BrandingFormatCount> ButtonCell{};
  std::array<bool, 3> ClassVisible{};  // video, device, audio
  std::array<TCellPos, 3> ClassCell{};
  int PagesTop = FormatPagesTopWithClasses;  // top of the format page control
};

// A class with no offered format loses its button; when only one class is
// left, no class button is shown and the pages move up.
TFormatLayout LayoutFormatButtons(const std::array<bool, BrandingFormatCount>& offered, int pageWidth);
