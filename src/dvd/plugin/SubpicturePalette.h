#pragma once
// The subpicture colours of a program chain. A DVD subpicture paints with
// four indices into its chain's 16-entry palette, which the IFO stores as
// Y, Cr, Cb (studio range); decoders want RGB.
#include <dvdread/ifo_types.h>

#include <cstdint>

// One palette entry (0x00YYCrCb as libdvdread reads it) as 0x00RRGGBB.
uint32_t PaletteEntryRgb(uint32_t ycrcb);

// The chain's palette as 0x00RRGGBB values; false (rgb untouched) when the
// chain holds none (every entry zero, as authoring tools leave it unset).
bool ChainPaletteRgb(const pgc_t& pgc, uint32_t (&rgb)[16]);
