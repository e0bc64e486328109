#pragma once
// Drawing subpicture bitmaps into decoded pictures: a bitmap positioned on
// its canvas (the DVD frame) is scaled to the picture's size, its colours are
// turned into premultiplied Y'CbCr once, and it is mixed into 8-bit planar
// YUV in place.
extern "C" {
#include <libavutil/frame.h>
}
#include <cstdint>
#include <vector>

// The area a subpicture's positions refer to.
struct TSubpictureCanvas {
  int Width = 0;
  int Height = 0;
};

// One rectangle of a subpicture at canvas resolution: colour indices row by
// row, and the colours as 0xAARRGGBB; an index past them is transparent.
struct TSubpictureRect {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Indices;
  std::vector<uint32_t> Colours;
};

// A rectangle made ready for one picture size and range: per picture pixel
// the alpha (0..255) and the colour premultiplied by it (alpha * value).
struct TBlendLayer {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  std::vector<uint16_t> Alpha, Luma, Cb, Cr;
};

// 8-bit planar Y'CbCr of any chroma subsampling (an alpha plane is left alone).
bool IsBlendablePixelFormat(int format);
// Full-range (JPEG) levels rather than studio range.
bool IsFullRangePicture(const AVFrame& frame);

// Scales the rectangle from the canvas to a width x height picture; a picture
// pixel that covers several canvas pixels gets their average.
TBlendLayer ScaleSubpictureRect(const TSubpictureRect& rect, TSubpictureCanvas canvas, int width, int height,
                                bool fullRange);

// Mixes the layer into a writable picture of a blendable format; chroma
// samples take the mean of the luma pixels they cover.
void BlendLayer(const TBlendLayer& layer, AVFrame& frame);
