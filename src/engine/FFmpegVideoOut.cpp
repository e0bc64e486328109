// Video output: filtering, frame-rate keeping by dropping and duplicating,
// scaling into the encoder's size and format, encoding.
#include <cmath>
#include <memory>
#include <vector>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineText.h"
#include "engine/FFmpegException.h"
#include "engine/PacketWorker.h"
#include "engine/TaskTables.h"
#include "engine/VideoFilterGraph.h"
#include "media/FFLog.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

void TCustomFFmpeg::FilterVideo(TOutputStream& ost, AVFrame* frame, bool flush) {
  TVideoFilterGraph& graph = *ost.Graph;
  // A frame whose size or format the graph was not built for makes the graph rebuild.
  if (frame && !graph.Accepts(frame)) {
    const TInputStream& ist = *inputStreams_[ost.SourceIndex];
    LogFormat(llQuiet, "Input Stream #%d.%d frame size changed to %dx%d, %s", ist.FileIndex, ist.Stream->index,
              frame->width, frame->height, av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format)));
    // What the old graph holds goes out first; the new one ends in the
    // encoder's size.
    FilterVideo(ost, nullptr, true);
    TFilterGraphShape shape = graph.Shape();
    shape.Width = frame->width;
    shape.Height = frame->height;
    shape.Format = static_cast<AVPixelFormat>(frame->format);
    shape.SampleAspect = frame->sample_aspect_ratio;
    // The scale step keeps the graph's output at the encoder's size, and an empty chain becomes
    // "null". For example, "hflip" with a 720x576 encoder becomes "hflip,scale=720:576".
    shape.Chain = FormatText("%s,scale=%d:%d", shape.Chain.empty() ? "null" : shape.Chain.c_str(), ost.Encoder->width,
                            ost.Encoder->height);
    std::string error;
    if (!graph.Open(shape, error)) throw FFmpegException("Error opening filters: " + error);
  }
  // A push failure is an error only when a real frame was pushed, not while flushing.
  if (graph.Push(flush ? nullptr : frame) < 0 && !flush) throw FFmpegException("Error opening filters!");
  // Every frame the graph has ready is sent on with the graph's own pts. filtered_ is unreferenced
  // between frames for reuse.
  while (graph.Pull(filtered_) >= 0) {
    VideoOut(ost, filtered_, filtered_->pts);
    av_frame_unref(filtered_);
  }
}

void TCustomFFmpeg::VideoOut(TOutputStream& ost, AVFrame* frame, int64_t pts) {
  // Frames before the start time are dropped. Frames without a pts go on.
  if (settings_.StartTime != 0 && pts != AV_NOPTS_VALUE && pts < settings_.StartTime) return;
  AVCodecContext* enc = ost.Encoder;
  // The pts, in microseconds from the start time, becomes a frame position in encoder time-base
  // units. For example, at 1/25, 2,040,000 µs gives position 51.
  const double syncIpts = (pts - settings_.StartTime) / 1000000.0 / av_q2d(enc->time_base);
  const int vsync = settings_.VideoSyncMethod;
  const bool variableRate = (outputs_[ost.FileIndex]->Context->oformat->flags & AVFMT_VARIABLE_FPS) != 0;
  int64_t frames = 1;
  if (vsync != 0) {
    const double delta = syncIpts - ost.SyncOpts;
    // Frames more than 1.1 positions behind the output are dropped in every sync mode except 0.
    if (delta < -1.1) {
      frames = 0;
    } else if (vsync == 2 || (vsync < 0 && variableRate)) {
      if (delta <= -0.6) frames = 0;
      else if (delta > 0.6) ost.SyncOpts = std::lrint(syncIpts);
    } else if (delta > 1.1) {
      // Constant-rate sync fills a gap with copies. For example, a delta of 2.4 gives 2 frames,
      // one of them a duplicate.
      frames = std::lrint(delta);
    }
    if (frames == 0) {
      ++framesDropped_;
      logDupDrop_ = true;
      if (settings_.Verbose > 2) Log(llVerbose, "*** drop!");
    } else if (frames > 1) {
      framesDuplicated_ += static_cast<int>(frames - 1);
      logDupDrop_ = true;
      if (settings_.Verbose > 2) LogFormat(llVerbose, "*** %d dup!", static_cast<int>(frames - 1));
    }
  } else {
    // With sync 0, every frame is coded once at its own position.
    ost.SyncOpts = std::lrint(syncIpts);
  }
  // Copies are capped by the frames left under MaxVideoFrames. For example, with a limit of 100
  // and 99 coded, 3 copies become 1.
  frames = std::min<int64_t>(frames, settings_.MaxVideoFrames - ost.FrameNumber);
  if (frames <= 0) return;

  // With a graph, the frame is already in the encoder's size through the graph's scale step.
  // Without one, ScaleVideo converts it.
  AVFrame* picture = ost.Graph ? frame : ScaleVideo(ost, frame);
  // The hook gets the 1-based number of the first copy. Its result decides whether it runs for
  // later pictures.
  if (OnVideoOutputHook && outputHookActive_)
    outputHookActive_ = RunVideoHook(OnVideoOutputHook, picture, static_cast<int>(ost.FrameNumber) + 1);
  for (int64_t i = 0; i < frames; ++i) {
    // Each copy gets the next output position, so duplicates have consecutive timestamps.
    picture->pts = ost.SyncOpts;
    picture->pict_type = AV_PICTURE_TYPE_NONE;
    // Forced key frame times are compared in microseconds. At most one listed time is used per
    // copy.
    if (ost.NextForcedKeyFrame < ost.ForcedKeyFrames.size() &&
        av_rescale_q(ost.SyncOpts, enc->time_base, AV_TIME_BASE_Q) >= ost.ForcedKeyFrames[ost.NextForcedKeyFrame]) {
      picture->pict_type = AV_PICTURE_TYPE_I;
      ++ost.NextForcedKeyFrame;
    }
    // A negative TopFieldFirst leaves the field flags as the picture has them.
    if (ost.TopFieldFirst >= 0) {
      picture->interlaced_frame = 1;
      picture->top_field_first = ost.TopFieldFirst;
    }
    EncodeVideo(ost, picture);
    ++ost.SyncOpts;
    ++ost.FrameNumber;
  }
}

// The picture in the encoder's size and pixel format: the decoded one when
// it fits, else a scaled copy.
AVFrame* TCustomFFmpeg::ScaleVideo(TOutputStream& ost, AVFrame* frame) {
  AVCodecContext* enc = ost.Encoder;
  // A frame already in the encoder's size and format is passed through without a copy.
  if (frame->width == enc->width && frame->height == enc->height && frame->format == enc->pix_fmt) return frame;
  // The size-change message is logged only once a scaler exists, that is, not for the first frame.
  if (frame->width != ost.SourceWidth || frame->height != ost.SourceHeight || frame->format != ost.SourceFormat) {
    const TInputStream& ist = *inputStreams_[ost.SourceIndex];
    if (ost.Scaler)
      LogFormat(llQuiet, "Input Stream #%d.%d frame size changed to %dx%d, %s", ist.FileIndex, ist.Stream->index,
                frame->width, frame->height, av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format)));
    ost.SourceWidth = frame->width;
    ost.SourceHeight = frame->height;
    ost.SourceFormat = static_cast<AVPixelFormat>(frame->format);
  }
  // sws_getCachedContext reuses the scaler while sizes, formats and flags stay the same, and
  // replaces it otherwise.
  ost.Scaler = sws_getCachedContext(ost.Scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                    enc->width, enc->height, enc->pix_fmt, scalerFlags_, nullptr, nullptr,
                                    nullptr);
  if (!ost.Scaler) throw FFmpegException("Cannot get resampling context");
  // The scaled picture is allocated once and then reused for every frame of the stream.
  if (!ost.Scaled) {
    ost.Scaled = av_frame_alloc();
    if (!ost.Scaled) throw FFmpegException("Cannot allocate temp picture, check pix fmt");
    ost.Scaled->width = enc->width;
    ost.Scaled->height = enc->height;
    ost.Scaled->format = enc->pix_fmt;
    if (av_frame_get_buffer(ost.Scaled, 0) < 0) throw FFmpegException("Cannot allocate temp picture, check pix fmt");
  }
  // The encoder (or its worker's queue) may still hold the last picture:
  // then a fresh buffer, not a copy of one about to be overwritten.
  if (!av_frame_is_writable(ost.Scaled)) {
    av_frame_unref(ost.Scaled);
    ost.Scaled->width = enc->width;
    ost.Scaled->height = enc->height;
    ost.Scaled->format = enc->pix_fmt;
    if (av_frame_get_buffer(ost.Scaled, 0) < 0) throw FFmpegException("Cannot allocate temp picture, check pix fmt");
  }
  // The full source height is scaled in one slice.
  sws_scale(ost.Scaler, frame->data, frame->linesize, 0, frame->height, ost.Scaled->data, ost.Scaled->linesize);
  // The properties are this picture's alone: copying adds side data to what
  // is there, which would pile up picture after picture.
  while (ost.Scaled->nb_side_data > 0) av_frame_remove_side_data(ost.Scaled, ost.Scaled->side_data[0]->type);
  av_dict_free(&ost.Scaled->metadata);
  av_frame_copy_props(ost.Scaled, frame);
  return ost.Scaled;
}

void TCustomFFmpeg::EncodeVideo(TOutputStream& ost, AVFrame* frame) {
  // Without a worker, the frame is encoded and the packets are written on this thread.
  if (!videoWorker_) {
    if (avcodec_send_frame(ost.Encoder, frame) < 0) throw FFmpegException("Video encoding failed");
    DrainEncoder(ost, "Video encoding failed");
    return;
  }
  // The job takes a reference with the properties as they are now: the
  // caller goes on changing the timestamp of a picture sent twice.
  std::shared_ptr<AVFrame> copy(av_frame_clone(frame), [](AVFrame* f) { av_frame_free(&f); });
  if (!copy) throw FFmpegException("Video encoding failed");
  // The job keeps a pointer to the output stream, which therefore has to outlive the job. Cleanup
  // resets the workers first for this reason.
  TOutputStream* target = &ost;
  std::vector<AVPacket*> ready;
  videoWorker_->Submit(
      [target, copy](std::vector<AVPacket*>& produced) {
        if (avcodec_send_frame(target->Encoder, copy.get()) < 0) throw FFmpegException("Video encoding failed");
        ReceiveWorkerPackets(*target, produced, "Video encoding failed");
      },
      ready);
  // Submit hands back, in ready, packets that the worker has finished, and these are written on
  // this thread.
  WriteWorkerPackets(ready);
}
