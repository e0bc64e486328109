/*
 * Decodes a subtitle stream's packets into bitmap subpictures and draws the one covering a frame's
 * time into that frame. The subpictures are kept in a list ordered by start time, with start and
 * end in AV_TIME_BASE units. Feed tracks packet units so that a subpicture split over several
 * packets takes the first packet's time, and Keep ensures no two kept subpictures overlap in time.
 * Apply drops subpictures that ended well before the frame, builds and caches blend layers for the
 * frame's size and range, and blends them through SubpictureBlend. NoteDemuxed, NoteInputEnd and
 * IsSettled tell the caller whether the subtitle packets for a time can all have arrived; public
 * methods take lock_, and private helpers run with it held.
 */
#include "media/SubpictureOverlay.h"

#include <algorithm>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/pixdesc.h>
}

#include "media/FFUtils.h"

namespace {

// Marks a subpicture with no known end; it compares like any other time, so such a subpicture
// lasts until a later one cuts it.
constexpr int64_t kOpenEnd = std::numeric_limits<int64_t>::max();
// Subpictures that ended this long before the frame being drawn are dropped;
// the margin covers frames that leave the decoder slightly out of order.
constexpr int64_t kKeepPast = 1000000;
// A program stream delivers every packet at most this long before its time.
constexpr int64_t kMaxMuxLead = 1000000;
// The decoder's "no stop time" value.
constexpr uint32_t kNoEndTime = std::numeric_limits<uint32_t>::max();

// Coded DVD picture sizes and the full frame of their norm.
struct TDvdFrameSize {
  int Width;
  int Height;
  TSubpictureCanvas Canvas;
};

// For example, a 352 x 288 picture uses the 720 x 576 canvas, so a subpicture at canvas x 360
// lands at picture x 176.
constexpr TDvdFrameSize kDvdFrameSizes[] = {
    {720, 576, {720, 576}}, {704, 576, {720, 576}}, {352, 576, {720, 576}}, {352, 288, {720, 576}},
    {720, 480, {720, 480}}, {704, 480, {720, 480}}, {352, 480, {720, 480}}, {352, 240, {720, 480}},
};

// The table has 256 entries so that every byte index can be looked up; indices past the palette
// stay invisible, and a colour counts as visible when its alpha byte is nonzero.
bool HasVisiblePixel(const TSubpictureRect& rect) {
  std::vector<bool> visible(256, false);
  for (std::size_t i = 0; i < std::min<std::size_t>(rect.Colours.size(), 256); ++i)
    visible[i] = (rect.Colours[i] >> 24) != 0;
  return std::any_of(rect.Indices.begin(), rect.Indices.end(), [&](uint8_t index) { return visible[index]; });
}

// A copy of a bitmap rectangle, or nothing when it draws no pixel.
bool CopyRect(const AVSubtitleRect& source, TSubpictureRect& rect) {
  // Only bitmap rectangles that have pixels, a palette and rows at least w bytes apart are copied.
  if (source.type != SUBTITLE_BITMAP || source.w <= 0 || source.h <= 0 || !source.data[0] || !source.data[1] ||
      source.linesize[0] < source.w || source.nb_colors <= 0)
    return false;
  rect.X = source.x;
  rect.Y = source.y;
  rect.Width = source.w;
  rect.Height = source.h;
  // Rows are copied without the source's line padding, so Indices holds exactly w x h bytes, as
  // ScaleSubpictureRect expects.
  rect.Indices.resize(static_cast<std::size_t>(source.w) * static_cast<std::size_t>(source.h));
  for (int y = 0; y < source.h; ++y)
    std::memcpy(rect.Indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(source.w),
                source.data[0] + static_cast<std::ptrdiff_t>(y) * source.linesize[0],
                static_cast<std::size_t>(source.w));
  rect.Colours.resize(static_cast<std::size_t>(std::min(source.nb_colors, 256)));
  std::memcpy(rect.Colours.data(), source.data[1], rect.Colours.size() * sizeof(uint32_t));
  // A rectangle with only transparent indices is dropped; a subtitle left with no rectangles still
  // clears the screen through Keep.
  return HasVisiblePixel(rect);
}

}  // namespace

TSubpictureCanvas DvdSubpictureCanvas(int videoWidth, int videoHeight) {
  for (const TDvdFrameSize& size : kDvdFrameSizes)
    if (size.Width == videoWidth && size.Height == videoHeight) return size.Canvas;
  // Sizes not in the table use the video size itself as the canvas.
  return {videoWidth, videoHeight};
}

TSubpictureOverlay::~TSubpictureOverlay() { Close(); }

bool TSubpictureOverlay::Open(const AVCodecParameters* parameters, AVRational timeBase, const std::string& palette,
                              TSubpictureCanvas canvas) {
  std::lock_guard<std::mutex> guard(lock_);
  // Any earlier decoder and its subpictures are dropped first, so a failed Open leaves the overlay
  // closed.
  CloseDecoder();
  if (!parameters || parameters->codec_type != AVMEDIA_TYPE_SUBTITLE) {
    lastError_ = "The stream is not a subtitle stream.";
    return false;
  }
  if (timeBase.num <= 0 || timeBase.den <= 0) {
    lastError_ = "The subtitle stream has no time base.";
    return false;
  }
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (!codec) {
    lastError_ = std::string("No decoder for subtitle codec ") + avcodec_get_name(parameters->codec_id);
    return false;
  }
  decoder_ = avcodec_alloc_context3(codec);
  if (!decoder_) {
    lastError_ = ErrorText("Subtitle decoder", AVERROR(ENOMEM));
    return false;
  }
  int result = avcodec_parameters_to_context(decoder_, parameters);
  // The time base also goes to the decoder as pkt_timebase, and a non-empty palette string is
  // passed unchanged as the decoder's palette option.
  decoder_->pkt_timebase = timeBase;
  AVDictionary* options = nullptr;
  if (!palette.empty()) av_dict_set(&options, "palette", palette.c_str(), 0);
  if (result >= 0) result = avcodec_open2(decoder_, codec, &options);
  av_dict_free(&options);
  // A failure in either setup step frees the partly set-up decoder.
  if (result < 0) {
    lastError_ = ErrorText(std::string("Subtitle decoder ") + codec->name, result);
    CloseDecoder();
    return false;
  }
  timeBase_ = timeBase;
  canvas_ = canvas;
  lastError_.clear();
  return true;
}

void TSubpictureOverlay::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  CloseDecoder();
}

void TSubpictureOverlay::CloseDecoder() {
  // Freeing also sets decoder_ to null, which IsOpen and Feed test.
  avcodec_free_context(&decoder_);
  ResetTimes();
}

void TSubpictureOverlay::ResetTimes() {
  // Clears everything learned from earlier packets: the kept subpictures, the unit in progress,
  // the demux position and the end-of-input mark.
  shown_.clear();
  lastPacketPts_ = AV_NOPTS_VALUE;
  unitPts_ = AV_NOPTS_VALUE;
  unitMissing_ = 0;
  demuxedUntil_ = AV_NOPTS_VALUE;
  inputEnded_ = false;
}

bool TSubpictureOverlay::IsOpen() const {
  std::lock_guard<std::mutex> guard(lock_);
  return decoder_ != nullptr;
}

// The first packet of a unit states the unit's size in big-endian in its first bytes, and
// unitMissing_ counts down by each packet's size. For example, a size of 3000 on a 2000-byte
// packet leaves 1000 missing, and a following 1000-byte packet ends the unit with the first
// packet's pts. A first packet without a pts takes the previous packet's, because lastPacketPts_
// is updated only after this call.
bool TSubpictureOverlay::EndsUnit(const AVPacket& packet, int64_t& unitPts) {
  if (unitMissing_ <= 0) {
    // A unit starts with its size: 16 bits, or 0 and then 32 bits.
    unitPts_ = packet.pts != AV_NOPTS_VALUE ? packet.pts : lastPacketPts_;
    unitMissing_ = packet.size >= 2 ? AV_RB16(packet.data) : 0;
    if (unitMissing_ == 0 && packet.size >= 6) unitMissing_ = AV_RB32(packet.data + 2);
  }
  unitMissing_ -= packet.size;
  unitPts = unitPts_;
  return unitMissing_ <= 0;
}

bool TSubpictureOverlay::Feed(AVPacket* packet) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!decoder_) {
    lastError_ = "The subtitle decoder is not open.";
    return false;
  }
  // An empty or null packet is accepted and ignored.
  if (!packet || !packet->data || packet->size <= 0) return true;
  int64_t unitPts = AV_NOPTS_VALUE;
  const bool unitEnds = EndsUnit(*packet, unitPts);
  if (packet->pts != AV_NOPTS_VALUE) lastPacketPts_ = packet->pts;

  AVSubtitle subtitle{};
  int got = 0;
  const int result = avcodec_decode_subtitle2(decoder_, &subtitle, &got, packet);
  if (result < 0) {
    // After a decode error, the next packet starts a new unit.
    unitMissing_ = 0;
    lastError_ = ErrorText("Subtitle decoding", result);
    return false;
  }
  // A unit spread over several packets has its time on the first one only.
  const int64_t unitTime =
      unitPts != AV_NOPTS_VALUE ? av_rescale_q(unitPts, timeBase_, AV_TIME_BASE_Q) : AV_NOPTS_VALUE;
  if (got) {
    // When the unit's own time is known, it replaces the time the decoder set.
    if (unitTime != AV_NOPTS_VALUE) subtitle.pts = unitTime;
    KeepSubtitle(subtitle);
    avsubtitle_free(&subtitle);
  } else if (unitEnds) {
    // A whole unit the decoder turns into nothing is a blank subpicture
    // (nothing visible, or no display area): it clears the screen. A broken
    // one may have left the decoder waiting for more; the next unit must not
    // be taken for its rest.
    avcodec_flush_buffers(decoder_);
    // An empty Keep cuts whatever is showing at this time and adds nothing.
    if (unitTime != AV_NOPTS_VALUE) Keep(unitTime, kOpenEnd, {});
  }
  return true;
}

void TSubpictureOverlay::Add(const AVSubtitle& subtitle) {
  std::lock_guard<std::mutex> guard(lock_);
  KeepSubtitle(subtitle);
}

void TSubpictureOverlay::KeepSubtitle(const AVSubtitle& subtitle) {
  // Subtitles without a time are dropped. Display times are milliseconds after pts, so pts
  // 10000000 with start 0 and end 2000 is kept for [10000000, 12000000).
  if (subtitle.pts == AV_NOPTS_VALUE) return;
  const int64_t start = subtitle.pts + int64_t{subtitle.start_display_time} * 1000;
  // A missing stop time, or one not after the start, leaves the end open.
  const bool hasEnd =
      subtitle.end_display_time != kNoEndTime && subtitle.end_display_time > subtitle.start_display_time;
  const int64_t end = hasEnd ? subtitle.pts + int64_t{subtitle.end_display_time} * 1000 : kOpenEnd;
  std::vector<TSubpictureRect> rects;
  for (unsigned i = 0; i < subtitle.num_rects; ++i) {
    TSubpictureRect rect;
    if (subtitle.rects[i] && CopyRect(*subtitle.rects[i], rect)) rects.push_back(std::move(rect));
  }
  Keep(start, end, std::move(rects));
}

void TSubpictureOverlay::Keep(int64_t start, int64_t end, std::vector<TSubpictureRect> rects) {
  // One subpicture is on screen at a time: a new one (or a blank one) ends
  // those before it, and one that arrived early ends it.
  std::erase_if(shown_, [start](const TShown& shown) { return shown.Start == start; });
  // shown_ stays sorted by Start with no overlaps: a new entry replaces one with the same start,
  // cuts earlier ones at its own start, and is itself cut at the next later start. For example,
  // with [5 s, open) and [9 s, open) kept, adding [8 s, 10 s) gives [5 s, 8 s), [8 s, 9 s) and [9
  // s, open).
  for (TShown& shown : shown_)
    if (shown.Start < start) shown.End = std::min(shown.End, start);
  auto next = std::find_if(shown_.begin(), shown_.end(), [start](const TShown& shown) { return shown.Start > start; });
  if (next != shown_.end()) end = std::min(end, next->Start);
  // A blank or fully cut entry has still done its cutting above, but it is not stored.
  if (rects.empty() || end <= start) return;
  TShown entry;
  entry.Start = start;
  entry.End = end;
  entry.Rects = std::move(rects);
  // Inserting before the first later entry keeps the list sorted.
  shown_.insert(next, std::move(entry));
}

void TSubpictureOverlay::Flush() {
  // Used after a seek: the decoder's partial state, every kept subpicture and the demux position
  // are dropped.
  std::lock_guard<std::mutex> guard(lock_);
  if (decoder_) avcodec_flush_buffers(decoder_);
  ResetTimes();
}

void TSubpictureOverlay::NoteDemuxed(const AVPacket* packet, AVRational timeBase) {
  // Only the highest time seen is kept, taken from dts when present and rescaled to AV_TIME_BASE
  // units before locking.
  if (!packet || timeBase.num <= 0 || timeBase.den <= 0) return;
  const int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  if (time == AV_NOPTS_VALUE) return;
  const int64_t us = av_rescale_q(time, timeBase, AV_TIME_BASE_Q);
  std::lock_guard<std::mutex> guard(lock_);
  if (demuxedUntil_ == AV_NOPTS_VALUE || us > demuxedUntil_) demuxedUntil_ = us;
}

void TSubpictureOverlay::NoteInputEnd() {
  std::lock_guard<std::mutex> guard(lock_);
  inputEnded_ = true;
}

// The result is true when no subtitle packet for pts can still be on its way: demuxing has passed
// pts by kMaxMuxLead, input has ended, or there is no decoder or no time to wait for. It is false
// before any packet has been noted.
bool TSubpictureOverlay::IsSettled(int64_t pts) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (!decoder_ || inputEnded_ || pts == AV_NOPTS_VALUE) return true;
  return demuxedUntil_ != AV_NOPTS_VALUE && pts <= demuxedUntil_ - kMaxMuxLead;
}

// Returns the number of layers drawn, 0 when nothing is shown at pts, or -1 with lastError_ set.
int TSubpictureOverlay::Apply(AVFrame* frame, int64_t pts) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!frame || pts == AV_NOPTS_VALUE || frame->width <= 0 || frame->height <= 0) return 0;
  // The guard keeps pts - kKeepPast from overflowing for times near the int64 minimum.
  if (pts > std::numeric_limits<int64_t>::min() + kKeepPast)
    std::erase_if(shown_, [pts](const TShown& shown) { return shown.End <= pts - kKeepPast; });
  // Because entries do not overlap, at most one of them covers pts.
  auto current = std::find_if(shown_.rbegin(), shown_.rend(),
                              [pts](const TShown& shown) { return shown.Start <= pts && pts < shown.End; });
  if (current == shown_.rend()) return 0;

  if (!IsBlendablePixelFormat(frame->format)) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
    lastError_ = std::string("Subtitles cannot be drawn into ") + (name ? name : "unknown") + " pictures.";
    return -1;
  }
  // A frame whose buffers are shared with other references gets buffers of its own before drawing.
  const int writable = av_frame_make_writable(frame);
  if (writable < 0) {
    lastError_ = ErrorText("Subtitle drawing", writable);
    return -1;
  }
  TShown& shown = *current;
  const bool fullRange = IsFullRangePicture(*frame);
  // Layers are built once per subpicture and reused while frames keep the same size and range; any
  // change rebuilds them all.
  if (shown.LayerWidth != frame->width || shown.LayerHeight != frame->height || shown.LayerFullRange != fullRange ||
      shown.Layers.empty()) {
    // Without a canvas from Open, the subpicture's positions are taken as picture pixels.
    const TSubpictureCanvas canvas =
        canvas_.Width > 0 && canvas_.Height > 0 ? canvas_ : TSubpictureCanvas{frame->width, frame->height};
    shown.Layers.clear();
    for (const TSubpictureRect& rect : shown.Rects)
      shown.Layers.push_back(ScaleSubpictureRect(rect, canvas, frame->width, frame->height, fullRange));
    shown.LayerWidth = frame->width;
    shown.LayerHeight = frame->height;
    shown.LayerFullRange = fullRange;
  }
  int drawn = 0;
  for (const TBlendLayer& layer : shown.Layers) {
    // Rectangles that fell outside the picture scaled to empty layers and are not counted.
    if (layer.Width <= 0 || layer.Height <= 0) continue;
    BlendLayer(layer, *frame);
    ++drawn;
  }
  return drawn;
}

std::size_t TSubpictureOverlay::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return shown_.size();
}

// A copy is returned because lastError_ can change once the lock is released.
std::string TSubpictureOverlay::LastErrorMessage() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lastError_;
}
