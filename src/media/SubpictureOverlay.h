#pragma once
// Burns one subpicture stream (DVD subtitles) into decoded video frames.
// The stream's packets are fed as they are demuxed; each decoded subpicture
// is kept with its display interval [start, end) in microseconds on the
// stream's clock (packet time + the subpicture's own start and stop delays).
// A subpicture without a stop time lasts until the next one starts, and a
// new subpicture (or an empty one, which only clears) ends the one before.
//
// Apply draws the subpicture whose interval holds the frame's time, from
// what was fed before the call. A program stream carries video well ahead of
// its time (the decoder's buffer delay) and a subpicture only shortly before
// its own, so a subpicture is demuxed after video packets of later times -
// in the sample DVDs half a second after. A frame must therefore wait until
// the input has been read far enough: every packet arrives at most one
// second before its time, so once a packet of time T + 1 s has been demuxed
// (NoteDemuxed), every subpicture that starts by T is known (IsSettled).
// A frame drawn earlier misses a subpicture that starts at its time.
//
// All members may be called from different threads.
extern "C" {
#include <libavcodec/avcodec.h>
}
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "media/SubpictureBlend.h"

// The canvas DVD subpictures are placed on: the full frame of the video's
// norm (720x576 or 720x480), also when the video is coded at a reduced
// size (352x288, 352x576, ...); any other video size is its own canvas.
TSubpictureCanvas DvdSubpictureCanvas(int videoWidth, int videoHeight);

class TSubpictureOverlay {
 public:
  TSubpictureOverlay() = default;
  ~TSubpictureOverlay();
  TSubpictureOverlay(const TSubpictureOverlay&) = delete;
  TSubpictureOverlay& operator=(const TSubpictureOverlay&) = delete;

  // Opens the stream's decoder. timeBase is the stream's; palette is the
  // "palette" option of the dvd_subtitle decoder (16 "rrggbb" values, the
  // form TInputProperties::SubtitlePalette holds), empty to let the decoder
  // guess colours. False with LastErrorMessage when the stream cannot be
  // decoded.
  bool Open(const AVCodecParameters* parameters, AVRational timeBase, const std::string& palette,
            TSubpictureCanvas canvas);
  void Close();
  bool IsOpen() const;

  // Decodes one packet of the stream. False with LastErrorMessage when the
  // decoder rejects it; the packet is then skipped and the overlay goes on.
  bool Feed(AVPacket* packet);
  // Keeps a decoded subpicture (its pts in microseconds); bitmap rectangles
  // are copied, others ignored. Feed uses it; it is public for callers that
  // decode themselves.
  void Add(const AVSubtitle& subtitle);
  // Forgets every subpicture and the decoder's partial data (after a seek).
  void Flush();

  // Draws the subpicture shown at pts (microseconds, the clock of the fed
  // packets) into the frame in place, first making the frame writable so
  // that pictures the video decoder still refers to stay intact. Returns the
  // number of rectangles drawn, 0 when none is shown at pts, -1 with
  // LastErrorMessage when the frame's format cannot be drawn into.
  int Apply(AVFrame* frame, int64_t pts);

  // Call with every packet read from the input, of any stream, before it
  // is fed or decoded; timeBase is its stream's.
  void NoteDemuxed(const AVPacket* packet, AVRational timeBase);
  // The input is read to its end: every subpicture is known.
  void NoteInputEnd();
  // True when every subpicture that can show at pts (microseconds) has been
  // fed, so a frame of that time may be drawn; always true when closed.
  bool IsSettled(int64_t pts) const;

  // Subpictures known and not yet past.
  std::size_t Count() const;
  std::string LastErrorMessage() const;

 private:
  struct TShown {
    int64_t Start = 0;
    int64_t End = 0;
    std::vector<TSubpictureRect> Rects;
    // The rectangles made ready for the last picture size and range drawn.
    int LayerWidth = 0;
    int LayerHeight = 0;
    bool LayerFullRange = false;
    std::vector<TBlendLayer> Layers;
  };

  void CloseDecoder();
  void ResetTimes();
  void KeepSubtitle(const AVSubtitle& subtitle);
  void Keep(int64_t start, int64_t end, std::vector<TSubpictureRect> rects);
  // Follows the subpicture units across packets: true when the packet ends
  // one; unitPts receives the time of the packet that began it.
  bool EndsUnit(const AVPacket& packet, int64_t& unitPts);

  mutable std::mutex lock_;
  AVCodecContext* decoder_ = nullptr;
  AVRational timeBase_{1, 90000};
  TSubpictureCanvas canvas_;
  std::vector<TShown> shown_;  // by start time
  int64_t lastPacketPts_ = AV_NOPTS_VALUE;
  int64_t demuxedUntil_ = AV_NOPTS_VALUE;  // latest packet time read, microseconds
  bool inputEnded_ = false;
  int64_t unitPts_ = AV_NOPTS_VALUE;
  int64_t unitMissing_ = 0;  // bytes of the current subpicture unit still to come
  std::string lastError_;
};
