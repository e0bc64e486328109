#pragma once
// A video filter graph: a buffer source fed with decoded pictures (time base
// 1/1000000), an optional scaler to the wanted size, the filter chain, and a
// buffer sink that accepts only the wanted pixel format.
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
}

struct TFilterGraphShape {
  int Width = 0;
  int Height = 0;
  AVPixelFormat Format = AV_PIX_FMT_NONE;
  AVRational SampleAspect = {0, 1};
  int OutputWidth = 0;   // 0: keep the size the chain gives
  int OutputHeight = 0;
  AVPixelFormat OutputFormat = AV_PIX_FMT_NONE;  // none: the input's format
  std::string Chain;     // empty: pass through
  int ScalerFlags = 4;   // bicubic
};

class TVideoFilterGraph {
 public:
  TVideoFilterGraph() = default;
  ~TVideoFilterGraph();
  TVideoFilterGraph(const TVideoFilterGraph&) = delete;
  TVideoFilterGraph& operator=(const TVideoFilterGraph&) = delete;

  // False with the library's text in error.
  bool Open(const TFilterGraphShape& shape, std::string& error);
  bool IsOpen() const { return graph_ != nullptr; }
  // Whether a picture of this size and format fits the source.
  bool Accepts(const AVFrame* frame) const;
  // nullptr marks the end of the input.
  int Push(AVFrame* frame);
  // 0 with a picture (its pts in microseconds), AVERROR(EAGAIN) when none is
  // ready, AVERROR_EOF at the end.
  int Pull(AVFrame* frame);
  int OutputWidth() const;
  int OutputHeight() const;
  AVPixelFormat OutputFormat() const;
  const TFilterGraphShape& Shape() const { return shape_; }

 private:
  void Close();

  TFilterGraphShape shape_;
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
};
