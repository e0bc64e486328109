#pragma once
// The media probe: describes an input opened elsewhere as a block of text
// lines and as a summary record. The input stays its opener's: the probe
// never closes it, and must be detached (Attach(nullptr)) before the opener
// closes it.
#include <array>
#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

// The summary of an input; with no input every number is -1 and every text
// empty.
struct TFileStreamInfo {
  int64_t StartTime = -1;  // microseconds
  int64_t Duration = -1;   // microseconds
  int64_t FileSize = -1;   // bytes
  int64_t BitRate = -1;    // bit/s
  int64_t TimeStamp = -1;  // creation time, seconds since 1970
  int Year = -1;
  int Track = -1;
  int StreamCount = -1;
  int ProgramCount = -1;
  std::string Title;
  std::string Author;
  std::string Copyright;
  std::string Comment;
  std::string Album;
  std::string Genre;
};

// A rate as the stream lines show it: two decimals when it has hundredths
// ("29.97"), thousands with a k ("90k"), else a whole number ("25").
std::string RateText(double value);

// The common name of a container-specific metadata key ("TIT2" -> "title");
// a key the table does not know comes back unchanged.
std::string CommonMetadataKey(const std::string& key);

class TCustomDecoder {
 public:
  TCustomDecoder();
  virtual ~TCustomDecoder() = default;

  // Attaches an input (nullptr detaches) and recomputes the state; the input
  // already attached is left as it is. False, with LastErrorMessage, when a
  // library the probe needs is not loaded.
  bool Attach(AVFormatContext* input);
  AVFormatContext* Input() const { return input_; }

  int64_t FileSize() const { return fileSize_; }
  int StreamCount() const { return streamCount_; }
  int ProgramCount() const { return programCount_; }
  // Streams of one kind and the index of the first of them (-1 when none).
  int StreamCount(AVMediaType kind) const;
  int FirstStreamIndex(AVMediaType kind) const;

  const std::string& LastErrorMessage() const { return lastErrorMessage_; }

 protected:
  // True when an input is attached; else logs and keeps "file not loaded.".
  bool RequireInput();

  std::string lastErrorMessage_;

 private:
  void Recompute();

  AVFormatContext* input_ = nullptr;
  int64_t fileSize_ = 0;
  int streamCount_ = 0;
  int programCount_ = 0;
  std::array<int, AVMEDIA_TYPE_NB> kindCounts_{};
  std::array<int, AVMEDIA_TYPE_NB> firstOfKind_{};
};

class TFFDecoder : public TCustomDecoder {
 public:
  // The description of the attached input, lines joined with "\n"; empty
  // when nothing is attached.
  std::string InfoText();
  TFileStreamInfo StreamInfo();
};
