// Packet processing: decoding, the per-picture and per-sample work before
// encoding, and stream copies.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineText.h"
#include "engine/FFmpegException.h"
#include "engine/TaskTables.h"
#include "engine/VideoFilterGraph.h"
#include "media/FFLog.h"
#include "media/SubpictureOverlay.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

namespace {

// Microseconds per frame from the average rate, or the real base rate when the average is unknown.
// 25/1 gives 40000 and 30000/1001 gives 33367; an unknown rate gives 0.
int64_t FrameDuration(const AVStream* st) {
  const AVRational rate = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
  return rate.num && rate.den ? av_rescale(AV_TIME_BASE, rate.den, rate.num) : 0;
}

// The frame's samples into one interleaved buffer.
void InterleaveSamples(uint8_t* out, const AVFrame* frame, AVSampleFormat packed) {
  const int channels = frame->ch_layout.nb_channels;
  const int bytes = av_get_bytes_per_sample(packed);
  if (!av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format))) {
    // Packed input is already interleaved, so one copy of samples × channels × bytes does it.
    memcpy(out, frame->extended_data[0], static_cast<size_t>(frame->nb_samples) * channels * bytes);
    return;
  }
  // Sample i of channel c lands at (i × channels + c) × bytes. For stereo 16-bit, sample 3 of
  // channel 1 lands at byte 14.
  for (int i = 0; i < frame->nb_samples; ++i)
    for (int c = 0; c < channels; ++c)
      memcpy(out + (static_cast<size_t>(i) * channels + c) * bytes, frame->extended_data[c] + static_cast<size_t>(i) * bytes,
             bytes);
}

}  // namespace

// A null packet means the input has ended; it flushes the decoders and copies nothing.
bool TCustomFFmpeg::ProcessPacket(int istIndex, AVPacket* packet) {
  TInputStream& ist = *inputStreams_[istIndex];
  const AVStream* st = ist.Stream;
  if (packet) {
    // The stream clock is in microseconds. It comes from the packet's dts or, failing that, is
    // predicted from the previous packet's end.
    if (packet->dts != AV_NOPTS_VALUE) ist.Pts = av_rescale_q(packet->dts, st->time_base, AV_TIME_BASE_Q);
    else if (ist.NextDts != AV_NOPTS_VALUE) ist.Pts = ist.NextDts;
    const int64_t duration = packet->duration > 0 ? av_rescale_q(packet->duration, st->time_base, AV_TIME_BASE_Q)
                             : st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? FrameDuration(st)
                                                                              : 0;
    ist.NextDts = ist.Pts + duration;
    // Rate emulation: no faster than the input's own clock.
    if (settings_.RateEmulation) {
      const int64_t now = av_gettime();
      // The first packet anchors the wall clock so that its timestamp corresponds to now.
      if (!ist.WallStart) ist.WallStart = now - std::max<int64_t>(ist.Pts, 0);
      const int64_t ahead = ist.Pts - (now - ist.WallStart);
      // For example, with Pts at 3 s and 2.5 s of wall time gone, the thread sleeps 0.5 s. Each
      // sleep is capped at one second.
      if (ahead > 0) av_usleep(static_cast<unsigned>(std::min<int64_t>(ahead, 1000000)));
    }
  }
  bool ok = true;
  // Burned-in subtitle streams only feed the overlay; they are never decoded or copied, and they
  // never report a failure.
  if (ist.BurnIn) {
    TSubpictureOverlay* overlay = inputs_[ist.FileIndex]->Overlay.get();
    if (packet && overlay && !overlay->Feed(packet)) Log(llVerbose, overlay->LastErrorMessage());
    return true;
  }
  if (ist.Decoder) {
    switch (st->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO: ok = DecodeVideo(istIndex, packet); break;
      case AVMEDIA_TYPE_AUDIO: ok = DecodeAudio(istIndex, packet); break;
      case AVMEDIA_TYPE_SUBTITLE: ok = DecodeSubtitle(istIndex, packet); break;
      default: break;
    }
  }
  if (packet) {
    // Stream copies take the raw packet after decoding, so one input stream can be both encoded
    // and copied.
    for (auto& ost : outputStreams_)
      if (ost->StreamCopy && ost->SourceIndex == istIndex) CopyPacket(*ost, ist, packet);
  }
  return ok;
}

bool TCustomFFmpeg::DecodeVideo(int istIndex, AVPacket* packet) {
  TInputStream& ist = *inputStreams_[istIndex];
  // A null packet puts the decoder into draining, which releases its buffered pictures.
  int result = avcodec_send_packet(ist.Decoder, packet);
  if (result < 0 && result != AVERROR_EOF) return false;
  while ((result = avcodec_receive_frame(ist.Decoder, frame_)) >= 0) {
    HandleVideoFrame(istIndex, frame_);
    av_frame_unref(frame_);
  }
  // At the end, the deinterlacer is emptied and dropped after the decoder's last pictures.
  if (!packet && ist.Deinterlacer) {
    // The deinterlacer holds a picture back; the end lets it go.
    ist.Deinterlacer->Push(nullptr);
    while (ist.Deinterlacer->Pull(frame_) >= 0) {
      HandleDeinterlacedFrame(istIndex, frame_);
      av_frame_unref(frame_);
    }
    ist.Deinterlacer.reset();
  }
  // True only when the receive loop stopped for more input or at the end; any other decoder error
  // reports failure.
  return result == AVERROR(EAGAIN) || result == AVERROR_EOF;
}

bool TCustomFFmpeg::Deinterlacing(const TInputStream& ist) const {
  const int asked = inputs_[ist.FileIndex]->Properties.Deinterlace;
  // Per-file property value 1, or the global setting, turns deinterlacing on.
  return asked == 1 || settings_.Deinterlace;
}

void TCustomFFmpeg::HandleVideoFrame(int istIndex, AVFrame* frame) {
  TInputStream& ist = *inputStreams_[istIndex];
  int64_t pts = frame->best_effort_timestamp;
  // The timestamp falls back first to the predicted next time, then to the packet clock.
  pts = pts != AV_NOPTS_VALUE ? av_rescale_q(pts, ist.Stream->time_base, AV_TIME_BASE_Q) : ist.NextPts;
  if (pts == AV_NOPTS_VALUE) pts = ist.Pts;
  const int64_t duration = frame->pkt_duration > 0 ? av_rescale_q(frame->pkt_duration, ist.Stream->time_base, AV_TIME_BASE_Q)
                                               : FrameDuration(ist.Stream);
  ist.NextPts = pts + duration;
  frame->pts = pts;

  bool encoded = false;
  // Frames that no encoding output uses are dropped here, before deinterlacing or hooks spend work
  // on them.
  for (const auto& ost : outputStreams_) encoded = encoded || (ost->SourceIndex == istIndex && !ost->StreamCopy);
  if (!encoded) return;

  if (Deinterlacing(ist)) {
    if (ist.Deinterlacer && !ist.Deinterlacer->Accepts(frame)) {
      // A new picture size: the pictures held back go first.
      ist.Deinterlacer->Push(nullptr);
      while (ist.Deinterlacer->Pull(filtered_) >= 0) {
        HandleDeinterlacedFrame(istIndex, filtered_);
        av_frame_unref(filtered_);
      }
      ist.Deinterlacer.reset();
    }
    if (!ist.Deinterlacer) {
      TFilterGraphShape shape;
      shape.Width = frame->width;
      shape.Height = frame->height;
      shape.Format = static_cast<AVPixelFormat>(frame->format);
      shape.SampleAspect = frame->sample_aspect_ratio;
      // The graph is built for this frame's exact size, format and aspect ratio, which is why a
      // size change forces a rebuild above.
      shape.Chain = "yadif";
      auto graph = std::make_unique<TVideoFilterGraph>();
      std::string error;
      if (graph->Open(shape, error)) ist.Deinterlacer = std::move(graph);
    }
    // When the graph cannot be opened or refuses the frame, the error is logged and the frame goes
    // on without deinterlacing.
    if (ist.Deinterlacer && ist.Deinterlacer->Push(frame) >= 0) {
      AVFrame* out = av_frame_alloc();
      while (ist.Deinterlacer->Pull(out) >= 0) {
        HandleDeinterlacedFrame(istIndex, out);
        av_frame_unref(out);
      }
      av_frame_free(&out);
      return;
    }
    Log(llError, "Deinterlacing failed.");
  }
  HandleDeinterlacedFrame(istIndex, frame);
}

void TCustomFFmpeg::HandleDeinterlacedFrame(int istIndex, AVFrame* frame) {
  // Counts every picture after deinterlacing. The hooks get this count as the picture number.
  ++decodedPictures_;
  TInputFile& file = *inputs_[inputStreams_[istIndex]->FileIndex];
  // An overlay error is logged once per input file; frames keep flowing afterwards.
  if (file.Overlay && file.Overlay->Apply(frame, frame->pts) < 0 && !file.OverlayFailed) {
    Log(llError, file.Overlay->LastErrorMessage());
    file.OverlayFailed = true;
  }
  // The component's input hook takes the place of the frame hook chain.
  if (OnVideoInputHook && inputHookActive_) {
    // A false result from the hook switches the component hook off for the rest of the task. Later
    // frames then take the hook chain, if it has any hooks.
    inputHookActive_ = RunVideoHook(OnVideoInputHook, frame, decodedPictures_);
  } else if (!videoHooks_.Empty() && av_frame_make_writable(frame) >= 0) {
    THookPicture picture;
    std::copy(frame->data, frame->data + 4, picture.data);
    std::copy(frame->linesize, frame->linesize + 4, picture.linesize);
    videoHooks_.Process(&picture, static_cast<AVPixelFormat>(frame->format), frame->width, frame->height, frame->pts);
  }
  for (auto& ost : outputStreams_) {
    if (ost->SourceIndex != istIndex || ost->StreamCopy || ost->Type != AVMEDIA_TYPE_VIDEO) continue;
    // Outputs with a filter graph go through it; the others take the frame directly.
    if (ost->Graph) FilterVideo(*ost, frame, false);
    else VideoOut(*ost, frame, frame->pts);
  }
  Preview(frame);
}

bool TCustomFFmpeg::DecodeAudio(int istIndex, AVPacket* packet) {
  TInputStream& ist = *inputStreams_[istIndex];
  int result = avcodec_send_packet(ist.Decoder, packet);
  if (result < 0 && result != AVERROR_EOF) return false;
  while ((result = avcodec_receive_frame(ist.Decoder, frame_)) >= 0) {
    HandleAudioFrame(istIndex, frame_);
    av_frame_unref(frame_);
  }
  return result == AVERROR(EAGAIN) || result == AVERROR_EOF;
}

void TCustomFFmpeg::HandleAudioFrame(int istIndex, AVFrame* frame) {
  TInputStream& ist = *inputStreams_[istIndex];
  int64_t pts = frame->best_effort_timestamp;
  pts = pts != AV_NOPTS_VALUE ? av_rescale_q(pts, ist.Stream->time_base, AV_TIME_BASE_Q) : ist.NextPts;
  if (pts == AV_NOPTS_VALUE) pts = ist.Pts;
  // The next timestamp is predicted from the sample count: 1024 samples at 48000 Hz advance it by
  // 21333 µs.
  if (frame->sample_rate > 0) ist.NextPts = pts + av_rescale(frame->nb_samples, AV_TIME_BASE, frame->sample_rate);

  const int channels = frame->ch_layout.nb_channels;
  const auto format = static_cast<AVSampleFormat>(frame->format);
  // A change is logged only after a first frame has set AudioRate; the first frame itself is never
  // reported.
  if (ist.AudioRate && (ist.AudioRate != frame->sample_rate || ist.AudioFormat != format || ist.AudioChannels != channels))
    LogFormat(llInfo, "Input stream #%d.%d frame changed from rate:%d fmt:%s ch:%d to rate:%d fmt:%s ch:%d",
              ist.FileIndex, ist.Stream->index, ist.AudioRate, av_get_sample_fmt_name(ist.AudioFormat),
              ist.AudioChannels, frame->sample_rate, av_get_sample_fmt_name(format), channels);
  ist.AudioRate = frame->sample_rate;
  ist.AudioFormat = format;
  ist.AudioChannels = channels;

  if (OnAudioHook) {
    // The hook sees one buffer of interleaved samples.
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    // Alignment 1 gives the exact byte count: samples × channels × bytes per sample.
    const int size = av_samples_get_buffer_size(nullptr, channels, frame->nb_samples, packed, 1);
    if (size > 0) {
      std::vector<uint8_t> buffer(size);
      InterleaveSamples(buffer.data(), frame, packed);
      OnAudioHook(pts, buffer.data(), size, frame->sample_rate, channels, packed);
    }
  }
  // 256 is unity gain, so frames at unity skip the pass.
  if (settings_.AudioVolume != 256) ApplyVolume(frame);
  for (auto& ost : outputStreams_)
    if (ost->SourceIndex == istIndex && !ost->StreamCopy && ost->Type == AVMEDIA_TYPE_AUDIO) SubmitAudio(*ost, frame, pts);
}

// Every sample times vol/256, clipped; 16-bit samples exactly as
// (s * vol + 128) >> 8.
void TCustomFFmpeg::ApplyVolume(AVFrame* frame) const {
  // When the frame cannot be made writable, the volume is left unchanged.
  if (av_frame_make_writable(frame) < 0) return;
  const int volume = settings_.AudioVolume;
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const bool planar = av_sample_fmt_is_planar(format);
  const int channels = frame->ch_layout.nb_channels;
  const int planes = planar ? channels : 1;
  // Per plane: a planar plane holds nb_samples values, the single packed plane holds nb_samples ×
  // channels.
  const int count = frame->nb_samples * (planar ? 1 : channels);
  for (int plane = 0; plane < planes; ++plane) {
    uint8_t* data = frame->extended_data[plane];
    // Planar formats map to their packed twin, so one case handles both layouts.
    switch (av_get_packed_sample_fmt(format)) {
      case AV_SAMPLE_FMT_S16: {
        auto* samples = reinterpret_cast<int16_t*>(data);
        for (int i = 0; i < count; ++i)
          samples[i] = static_cast<int16_t>(std::clamp((samples[i] * volume + 128) >> 8, -32768, 32767));
        break;
      }
      case AV_SAMPLE_FMT_S32: {
        auto* samples = reinterpret_cast<int32_t*>(data);
        for (int i = 0; i < count; ++i)
          samples[i] = static_cast<int32_t>(std::clamp<int64_t>((int64_t{samples[i]} * volume + 128) >> 8, INT32_MIN, INT32_MAX));
        break;
      }
      case AV_SAMPLE_FMT_FLT: {
        auto* samples = reinterpret_cast<float*>(data);
        for (int i = 0; i < count; ++i) samples[i] = std::clamp(samples[i] * volume / 256.0f, -1.0f, 1.0f);
        break;
      }
      case AV_SAMPLE_FMT_DBL: {
        auto* samples = reinterpret_cast<double*>(data);
        for (int i = 0; i < count; ++i) samples[i] = std::clamp(samples[i] * volume / 256.0, -1.0, 1.0);
        break;
      }
      case AV_SAMPLE_FMT_U8: {
        for (int i = 0; i < count; ++i)
          data[i] = static_cast<uint8_t>(std::clamp((((data[i] - 128) * volume + 128) >> 8) + 128, 0, 255));
        break;
      }
      default: break;
    }
  }
}

bool TCustomFFmpeg::DecodeSubtitle(int istIndex, AVPacket* packet) {
  // Subtitle decoders have nothing to flush at the end.
  if (!packet) return true;
  TInputStream& ist = *inputStreams_[istIndex];
  AVSubtitle subtitle;
  int got = 0;
  if (avcodec_decode_subtitle2(ist.Decoder, &subtitle, &got, packet) < 0) return false;
  if (!got) return true;
  // The subtitle's own time is preferred; otherwise the packet pts is rescaled to microseconds,
  // and with neither the time stays unknown.
  const int64_t pts = subtitle.pts != AV_NOPTS_VALUE
                          ? subtitle.pts
                          : packet->pts != AV_NOPTS_VALUE ? av_rescale_q(packet->pts, ist.Stream->time_base, AV_TIME_BASE_Q)
                                                          : AV_NOPTS_VALUE;
  for (auto& ost : outputStreams_)
    if (ost->SourceIndex == istIndex && !ost->StreamCopy && ost->Type == AVMEDIA_TYPE_SUBTITLE) SubtitleOut(*ost, subtitle, pts);
  // Freed only after every output has used it.
  avsubtitle_free(&subtitle);
  return true;
}

void TCustomFFmpeg::CopyPacket(TOutputStream& ost, TInputStream& ist, const AVPacket* packet) {
  // Before the start time nothing is copied (no start time: everything).
  if (settings_.StartTime != 0) {
    const int64_t when = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (when != AV_NOPTS_VALUE && av_rescale_q(when, ist.Stream->time_base, AV_TIME_BASE_Q) < settings_.StartTime) return;
  }
  // A video copy waits for its first keyframe unless initial non-keyframes are allowed.
  // FrameNumber counts copied packets, so the check only applies before the first one.
  if (ost.Type == AVMEDIA_TYPE_VIDEO && ost.FrameNumber == 0 && !(packet->flags & AV_PKT_FLAG_KEY) &&
      !settings_.CopyInitialNonKeyframes)
    return;
  AVPacket* copy = av_packet_clone(packet);
  if (!copy) throw FFmpegException("av_mallocz fail");
  const AVRational from = ist.Stream->time_base;
  const AVRational to = ost.Stream->time_base;
  // Copied times are shifted so output starts at the start time. For example, a 10 s start in a
  // 1/90000 time base subtracts 900000.
  const int64_t offset = av_rescale_q(settings_.StartTime, AV_TIME_BASE_Q, to);
  copy->pts = packet->pts != AV_NOPTS_VALUE ? av_rescale_q(packet->pts, from, to) - offset : AV_NOPTS_VALUE;
  // A packet without dts is given the stream clock instead.
  copy->dts = packet->dts != AV_NOPTS_VALUE ? av_rescale_q(packet->dts, from, to) - offset
                                            : av_rescale_q(ist.Pts, AV_TIME_BASE_Q, to) - offset;
  // Muxers want a presentation time on every packet; where the source left
  // it out, the stream's last distance between the two times stands in
  // (none for streams without reordering).
  if (copy->pts != AV_NOPTS_VALUE && copy->dts != AV_NOPTS_VALUE) ist.CopyPtsLead = copy->pts - copy->dts;
  else if (copy->pts == AV_NOPTS_VALUE && copy->dts != AV_NOPTS_VALUE) copy->pts = copy->dts + ist.CopyPtsLead;
  copy->duration = av_rescale_q(packet->duration, from, to);
  copy->stream_index = ost.Index;
  // Counted before writing, which is what ends the keyframe wait above.
  ++ost.FrameNumber;
  WritePacket(ost, copy);
  av_packet_free(&copy);
}
