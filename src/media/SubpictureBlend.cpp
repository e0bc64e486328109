/*
 * Turns a palette subpicture rectangle into a per-pixel layer for one picture size, then mixes
 * that layer into 8-bit planar Y'CbCr frames. ScaleSubpictureRect converts each palette colour
 * once into premultiplied Y'CbCr, using the BT.601 matrix for the picture's range. It maps the
 * rectangle from canvas to picture coordinates with floor and ceiling division, and averages the
 * canvas pixels that each picture pixel covers. BlendLayer mixes the layer into the luma plane
 * pixel by pixel, and into each chroma sample by averaging the layer over the luma block that
 * sample covers. IsBlendablePixelFormat and IsFullRangePicture decide whether a frame can take a
 * layer and which matrix it needs.
 */
#include "media/SubpictureBlend.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// BT.601 R'G'B' (0..255) to Y'CbCr: the offset and the weights of R, G and B
// for Y, Cb and Cr.
struct TYuvMatrix {
  double Offset[3];
  double Weights[3][3];
};

// Studio range: white 0xFFFFFF gives Y = 16 + 219 = 235 and Cb = Cr = 128 + 0 = 128, and black
// gives Y = 16.
constexpr TYuvMatrix kStudioRange = {{16.0, 128.0, 128.0},
                                     {{65.481 / 255, 128.553 / 255, 24.966 / 255},
                                      {-37.797 / 255, -74.203 / 255, 112.0 / 255},
                                      {112.0 / 255, -93.786 / 255, -18.214 / 255}}};
// Full range: Y spans 0..255, and each chroma row's weights sum to zero, so any grey gives Cb = Cr
// = 128.
constexpr TYuvMatrix kFullRange = {{0.0, 128.0, 128.0},
                                   {{0.299, 0.587, 0.114}, {-0.168736, -0.331264, 0.5}, {0.5, -0.418688, -0.081312}}};

// The formats whose levels are full range whatever the frame's range says.
constexpr AVPixelFormat kFullRangeFormats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P,
                                               AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUVJ411P};

// Alpha and premultiplied Y, Cb, Cr of one colour.
struct TPremultiplied {
  // A default value is all zero, so a palette index without a colour adds nothing to any sum and
  // reads as transparent.
  uint32_t Alpha = 0, Luma = 0, Cb = 0, Cr = 0;
};

// Alpha is the top byte, and R, G and B are the three bytes below it.
TPremultiplied Premultiply(uint32_t argb, const TYuvMatrix& matrix) {
  const double rgb[3] = {static_cast<double>((argb >> 16) & 0xFF), static_cast<double>((argb >> 8) & 0xFF),
                         static_cast<double>(argb & 0xFF)};
  uint32_t yuv[3];
  for (int c = 0; c < 3; ++c) {
    const double value = matrix.Offset[c] + matrix.Weights[c][0] * rgb[0] + matrix.Weights[c][1] * rgb[1] +
                         matrix.Weights[c][2] * rgb[2];
    // Each Y'CbCr value is rounded and clamped to 0..255 before it is multiplied by alpha.
    yuv[c] = static_cast<uint32_t>(std::clamp<long>(std::lround(value), 0, 255));
  }
  const uint32_t alpha = argb >> 24;
  // A premultiplied value is at most 255 * 255 = 65025, so it and any average of such values fit
  // the layer's 16-bit planes.
  return {alpha, alpha * yuv[0], alpha * yuv[1], alpha * yuv[2]};
}

// These divide rounding toward minus infinity for any signs: FloorDiv(-7, 2) is -3 - 1 = -4, where
// plain / gives -3. CeilDiv negates around it, so CeilDiv(7, 2) = 4. Together they round a canvas
// span outward even at negative positions.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// The canvas span [first, last) that picture pixel p of size picture covers.
struct TSpan {
  int First = 0;
  int Last = 0;
};

// Picture pixel p covers canvas [p*canvas/picture, (p+1)*canvas/picture), widened outward to whole
// canvas pixels. For example, p = 1 with picture 352 and canvas 720 gives [2, 5). With picture 720
// and canvas 352, the same p gives [0, 1), so neighbouring picture pixels share one canvas pixel.
TSpan CanvasSpan(int p, int picture, int canvas) {
  const int first = static_cast<int>(FloorDiv(int64_t{p} * canvas, picture));
  const int last = static_cast<int>(CeilDiv(int64_t{p + 1} * canvas, picture));
  return {first, std::max(last, first + 1)};
}

// Rounds half up: a sum of 5 over a count of 2 gives (5 + 1) / 2 = 3.
uint16_t Average(uint64_t sum, uint64_t count) { return static_cast<uint16_t>((sum + count / 2) / count); }

// Source-over with a premultiplied colour averaged over count pixels: (under * (255*count -
// alphaSum) + colourSum) / (255*count), rounded. For example, with count 1, under 100, alpha 128
// and luma 200 (premultiplied 25600) give (100 * 127 + 25600 + 127) / 255 = 150.
uint8_t Mix(uint8_t under, uint64_t alphaSum, uint64_t colourSum, uint64_t count) {
  const uint64_t whole = 255 * count;
  return static_cast<uint8_t>((under * (whole - alphaSum) + colourSum + whole / 2) / whole);
}

}  // namespace

// RGB, palette, bit-packed, hardware and float formats are refused first. After that, the first
// three components must be 8-bit samples, each alone in planes 0, 1 and 2 with no packing, because
// BlendLayer writes one byte per sample into data[0..2].
bool IsBlendablePixelFormat(int format) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  constexpr uint64_t kExcluded = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                                 AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT;
  if (!desc || (desc->flags & kExcluded) || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || desc->nb_components < 3)
    return false;
  for (int c = 0; c < 3; ++c) {
    const AVComponentDescriptor& comp = desc->comp[c];
    if (comp.plane != c || comp.depth != 8 || comp.step != 1 || comp.shift != 0 || comp.offset != 0) return false;
  }
  return true;
}

bool IsFullRangePicture(const AVFrame& frame) {
  // A picture counts as full range either by its colour_range or by being one of the YUVJ formats.
  return frame.color_range == AVCOL_RANGE_JPEG || std::find(std::begin(kFullRangeFormats), std::end(kFullRangeFormats),
                                                            frame.format) != std::end(kFullRangeFormats);
}

TBlendLayer ScaleSubpictureRect(const TSubpictureRect& rect, TSubpictureCanvas canvas, int width, int height,
                                bool fullRange) {
  TBlendLayer layer;
  // Any empty size, or fewer indices than Width x Height, yields the default layer of width 0,
  // which BlendLayer returns from at once and Apply skips.
  if (rect.Width <= 0 || rect.Height <= 0 || canvas.Width <= 0 || canvas.Height <= 0 || width <= 0 || height <= 0 ||
      rect.Indices.size() < static_cast<std::size_t>(rect.Width) * static_cast<std::size_t>(rect.Height))
    return layer;
  const TYuvMatrix& matrix = fullRange ? kFullRange : kStudioRange;
  TPremultiplied colours[256];
  // Indices past the palette keep the zero entry and so stay transparent; a one-byte index never
  // needs more than 256 entries.
  for (std::size_t i = 0; i < std::min<std::size_t>(rect.Colours.size(), 256); ++i)
    colours[i] = Premultiply(rect.Colours[i], matrix);

  // The picture pixels the rectangle touches, clipped to the picture.
  const int x0 = std::clamp<int64_t>(FloorDiv(int64_t{rect.X} * width, canvas.Width), 0, width);
  const int x1 = std::clamp<int64_t>(CeilDiv(int64_t{rect.X + rect.Width} * width, canvas.Width), 0, width);
  const int y0 = std::clamp<int64_t>(FloorDiv(int64_t{rect.Y} * height, canvas.Height), 0, height);
  const int y1 = std::clamp<int64_t>(CeilDiv(int64_t{rect.Y + rect.Height} * height, canvas.Height), 0, height);
  // For example, rect.X 100 and width 50 on a 720 canvas into a 352-wide picture give x0 =
  // floor(35200 / 720) = 48 and x1 = ceil(52800 / 720) = 74, a 26-pixel layer. A rectangle wholly
  // outside the picture clamps to an empty range and gives the empty layer.
  if (x1 <= x0 || y1 <= y0) return layer;
  layer.X = x0;
  layer.Y = y0;
  layer.Width = x1 - x0;
  layer.Height = y1 - y0;
  // All four planes hold one entry per layer pixel, row by row, which BlendLayer's indexing relies
  // on.
  const std::size_t size = static_cast<std::size_t>(layer.Width) * static_cast<std::size_t>(layer.Height);
  layer.Alpha.assign(size, 0);
  layer.Luma.assign(size, 0);
  layer.Cb.assign(size, 0);
  layer.Cr.assign(size, 0);

  // Column spans depend only on x, so they are computed once and reused for every row.
  std::vector<TSpan> columns(static_cast<std::size_t>(layer.Width));
  for (int x = 0; x < layer.Width; ++x) columns[static_cast<std::size_t>(x)] = CanvasSpan(x0 + x, width, canvas.Width);
  std::size_t out = 0;
  for (int y = 0; y < layer.Height; ++y) {
    const TSpan rows = CanvasSpan(y0 + y, height, canvas.Height);
    // The span is clipped to the rectangle and made relative to it; a span lying outside the
    // rectangle gets first >= last, and the loops then add nothing.
    const int rowFirst = std::max(rows.First, rect.Y) - rect.Y;
    const int rowLast = std::min(rows.Last, rect.Y + rect.Height) - rect.Y;
    for (const TSpan& span : columns) {
      const int colFirst = std::max(span.First, rect.X) - rect.X;
      const int colLast = std::min(span.Last, rect.X + rect.Width) - rect.X;
      uint64_t alpha = 0, luma = 0, cb = 0, cr = 0;
      for (int r = rowFirst; r < rowLast; ++r) {
        const uint8_t* indices = rect.Indices.data() + static_cast<std::size_t>(r) * rect.Width;
        for (int c = colFirst; c < colLast; ++c) {
          const TPremultiplied& colour = colours[indices[c]];
          alpha += colour.Alpha;
          luma += colour.Luma;
          cb += colour.Cb;
          cr += colour.Cr;
        }
      }
      // Canvas pixels outside the rectangle count as transparent.
      const uint64_t count =
          static_cast<uint64_t>(rows.Last - rows.First) * static_cast<uint64_t>(span.Last - span.First);
      // These are premultiplied averages: a picture pixel half covered by an opaque colour gets
      // alpha of about 128 and about half the colour's premultiplied value, which Mix treats as
      // half coverage.
      layer.Alpha[out] = Average(alpha, count);
      layer.Luma[out] = Average(luma, count);
      layer.Cb[out] = Average(cb, count);
      layer.Cr[out] = Average(cr, count);
      ++out;
    }
  }
  return layer;
}

void BlendLayer(const TBlendLayer& layer, AVFrame& frame) {
  if (layer.Width <= 0 || layer.Height <= 0) return;
  // Layer pixels past the frame's right or bottom edge are cut off.
  const int right = std::min(layer.X + layer.Width, frame.width);
  const int bottom = std::min(layer.Y + layer.Height, frame.height);
  // Maps picture coordinates to the layer's row-by-row index.
  auto at = [&](int x, int y) {
    return static_cast<std::size_t>(y - layer.Y) * static_cast<std::size_t>(layer.Width) +
           static_cast<std::size_t>(x - layer.X);
  };

  for (int y = layer.Y; y < bottom; ++y) {
    uint8_t* row = frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0];
    for (int x = layer.X; x < right; ++x) {
      const std::size_t i = at(x, y);
      // Luma is mixed per pixel, with count 1. A pixel with alpha 0 is left as it is, which is
      // also what Mix would give.
      if (layer.Alpha[i] != 0) row[x] = Mix(row[x], layer.Alpha[i], layer.Luma[i], 1);
    }
  }

  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  // These are log2 subsampling factors from the descriptor: 4:2:0 has 1 and 1, so one chroma
  // sample covers a 2 x 2 luma block.
  const int shiftX = desc->log2_chroma_w;
  const int shiftY = desc->log2_chroma_h;
  // Last chroma sample touched, plus one: right 7 with shiftX 1 gives (6 >> 1) + 1 = 4, so chroma
  // columns up to 3 (luma 6 and 7) are mixed.
  const int chromaRight = ((right - 1) >> shiftX) + 1;
  const int chromaBottom = ((bottom - 1) >> shiftY) + 1;
  for (int cy = layer.Y >> shiftY; cy < chromaBottom; ++cy) {
    uint8_t* cbRow = frame.data[1] + static_cast<std::ptrdiff_t>(cy) * frame.linesize[1];
    uint8_t* crRow = frame.data[2] + static_cast<std::ptrdiff_t>(cy) * frame.linesize[2];
    const int top = cy << shiftY;
    // The luma block of chroma sample (cx, cy) is cut at the frame edge, so an odd-sized frame's
    // last sample counts only the pixels it has.
    const int lumaBottom = std::min(top + (1 << shiftY), frame.height);
    for (int cx = layer.X >> shiftX; cx < chromaRight; ++cx) {
      const int left = cx << shiftX;
      const int lumaRight = std::min(left + (1 << shiftX), frame.width);
      uint64_t alpha = 0, cb = 0, cr = 0;
      for (int y = std::max(top, layer.Y); y < std::min(lumaBottom, bottom); ++y)
        for (int x = std::max(left, layer.X); x < std::min(lumaRight, right); ++x) {
          const std::size_t i = at(x, y);
          alpha += layer.Alpha[i];
          cb += layer.Cb[i];
          cr += layer.Cr[i];
        }
      // When no layer pixel in the block has any alpha, the chroma sample is left untouched.
      if (alpha == 0) continue;
      // Luma pixels of the block outside the layer count as transparent.
      const uint64_t count = static_cast<uint64_t>(lumaRight - left) * static_cast<uint64_t>(lumaBottom - top);
      // Dividing by the whole block, not just its covered part, makes a block partly under the
      // layer take that share of the colour. For example, one opaque pixel in a 2 x 2 block gives
      // an alpha sum of 255 over a count of 4, a quarter weight.
      cbRow[cx] = Mix(cbRow[cx], alpha, cb, count);
      crRow[cx] = Mix(crRow[cx], alpha, cr, count);
    }
  }
}
