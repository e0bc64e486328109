/*
 * Builds and runs a libavfilter graph for one picture shape. Open frees any previous graph, then
 * creates a buffer source, a buffer sink limited to one pixel format, an optional scale filter,
 * parses the chain between them and configures the whole graph. Push feeds pictures and Pull
 * collects results, turning their timestamps back into microseconds. Any Open failure frees
 * everything, so IsOpen is false afterwards.
 */
#include "engine/VideoFilterGraph.h"

#include "engine/EngineText.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

namespace {

// av_strerror writes the code's description into the zero-filled buffer.
std::string LibraryText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

TVideoFilterGraph::~TVideoFilterGraph() { Close(); }

void TVideoFilterGraph::Close() {
  avfilter_graph_free(&graph_);
  source_ = nullptr;
  sink_ = nullptr;
}

bool TVideoFilterGraph::Open(const TFilterGraphShape& shape, std::string& error) {
  Close();
  shape_ = shape;
  graph_ = avfilter_graph_alloc();
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  // A failure of any of the three allocations becomes ENOMEM before anything is built.
  int result = graph_ && outputs && inputs ? 0 : AVERROR(ENOMEM);
  // Shared failure path: frees both lists, stores the library text and frees the graph, leaving
  // source_ and sink_ null.
  auto fail = [&](int code) {
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    error = LibraryText(code);
    Close();
    return false;
  };
  if (result < 0) return fail(result);

  // These scaler flags apply to scale filters in this graph, including conversions the library
  // inserts; the default 4 gives "flags=0x4".
  graph_->scale_sws_opts = av_strdup(FormatText("flags=0x%X", shape.ScalerFlags).c_str());
  // A numerator of zero or below means the aspect is unknown and is passed as 0/1.
  const AVRational aspect = shape.SampleAspect.num > 0 ? shape.SampleAspect : AVRational{0, 1};
  // The 1/1000000 time base matches the microsecond pts of the pictures pushed in; the pixel
  // format goes as its enum number.
  const std::string sourceArgs = FormatText("video_size=%dx%d:pix_fmt=%d:time_base=1/1000000:pixel_aspect=%d/%d",
                                            shape.Width, shape.Height, shape.Format, aspect.num, aspect.den);
  result = avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "src", sourceArgs.c_str(), nullptr,
                                        graph_);
  if (result < 0) return fail(result);
  result = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_);
  if (result < 0) return fail(result);
  // With one format allowed, the graph must convert to it; without OutputFormat that is the
  // input's own format.
  const AVPixelFormat sinkFormat = shape.OutputFormat != AV_PIX_FMT_NONE ? shape.OutputFormat : shape.Format;
  const AVPixelFormat formats[] = {sinkFormat, AV_PIX_FMT_NONE};
  result = av_opt_set_int_list(sink_, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
  if (result < 0) return fail(result);

  AVFilterContext* last = source_;
  // Example: 1280x720 in with 640x360 wanted adds "w=640:h=360"; an equal size or either output
  // dimension 0 adds no scaler.
  const bool resize = shape.OutputWidth > 0 && shape.OutputHeight > 0 &&
                      (shape.OutputWidth != shape.Width || shape.OutputHeight != shape.Height);
  if (resize) {
    AVFilterContext* scale = nullptr;
    const std::string scaleArgs = FormatText("w=%d:h=%d", shape.OutputWidth, shape.OutputHeight);
    result = avfilter_graph_create_filter(&scale, avfilter_get_by_name("scale"), "scale", scaleArgs.c_str(), nullptr,
                                          graph_);
    if (result < 0) return fail(result);
    result = avfilter_link(last, 0, scale, 0);
    if (result < 0) return fail(result);
    last = scale;
  }

  // For parsing, "in" is the free output of the source or scaler and "out" the sink's free input;
  // the chain must join them.
  outputs->name = av_strdup("in");
  outputs->filter_ctx = last;
  outputs->pad_idx = 0;
  outputs->next = nullptr;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink_;
  inputs->pad_idx = 0;
  inputs->next = nullptr;
  // An empty chain becomes "null", which connects source and sink unchanged.
  const std::string chain = shape.Chain.empty() ? "null" : shape.Chain;
  result = avfilter_graph_parse_ptr(graph_, chain.c_str(), &inputs, &outputs, nullptr);
  if (result < 0) return fail(result);
  result = avfilter_graph_config(graph_, nullptr);
  if (result < 0) return fail(result);
  // Parsing leaves only the unlinked entries in both lists, freed here.
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  return true;
}

bool TVideoFilterGraph::Accepts(const AVFrame* frame) const {
  // Compares against the shape given to Open; a picture that differs needs a newly opened graph.
  return frame->width == shape_.Width && frame->height == shape_.Height && frame->format == shape_.Format;
}

int TVideoFilterGraph::Push(AVFrame* frame) {
  // With KEEP_REF the graph takes its own reference, so the caller still owns and must unref the
  // frame.
  return av_buffersrc_add_frame_flags(source_, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
}

int TVideoFilterGraph::Pull(AVFrame* frame) {
  const int result = av_buffersink_get_frame(sink_, frame);
  // Filters may change the time base (yadif halves it); pictures leave in
  // microseconds as they came.
  if (result >= 0 && frame->pts != AV_NOPTS_VALUE)
    frame->pts = av_rescale_q(frame->pts, av_buffersink_get_time_base(sink_), AV_TIME_BASE_Q);
  return result;
}

// Meaningful only after a successful Open, from the sink's configured link.
int TVideoFilterGraph::OutputWidth() const { return av_buffersink_get_w(sink_); }
int TVideoFilterGraph::OutputHeight() const { return av_buffersink_get_h(sink_); }
AVPixelFormat TVideoFilterGraph::OutputFormat() const {
  return static_cast<AVPixelFormat>(av_buffersink_get_format(sink_));
}
