// Audio output: keeping audio in step with its timestamps, resampling into
// the encoder's format, framing and encoding.
#include <cmath>
#include <memory>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineText.h"
#include "engine/FFmpegException.h"
#include "engine/PacketWorker.h"
#include "engine/TaskTables.h"
#include "media/FFLog.h"

extern "C" {
#include <libavutil/opt.h>
}

// Frames stamped before the start time are dropped; a frame with no timestamp always goes through.
void TCustomFFmpeg::AudioOut(TOutputStream& ost, AVFrame* frame, int64_t pts) {
  if (settings_.StartTime != 0 && pts != AV_NOPTS_VALUE && pts < settings_.StartTime) return;
  AVCodecContext* enc = ost.Encoder;
  const int outRate = enc->sample_rate;

  AVChannelLayout inLayout = {};
  // A layout with unspecified order is replaced by the default layout for its channel count, so
  // the comparison below and the resampler get a real layout.
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels);
  else av_channel_layout_copy(&inLayout, &frame->ch_layout);
  const auto inFormat = static_cast<AVSampleFormat>(frame->format);
  // The resampler is rebuilt when none exists yet or when the input's rate, format or layout
  // differs from the one it was built for, so a stream that changes mid-way keeps converting into
  // the encoder's fixed format.
  if (!ost.Resampler || ost.ResampleRate != frame->sample_rate || ost.ResampleFormat != inFormat ||
      av_channel_layout_compare(&ost.ResampleLayout, &inLayout)) {
    swr_free(&ost.Resampler);
    int result = swr_alloc_set_opts2(&ost.Resampler, &enc->ch_layout, enc->sample_fmt, outRate, &inLayout, inFormat,
                                     frame->sample_rate, 0, nullptr);
    if (result >= 0) {
      // Options are applied between allocation and swr_init, because they only take effect at
      // initialisation.
      AVDictionary* options = generic_.ResamplerDictionary();
      av_opt_set_dict(ost.Resampler, &options);
      av_dict_free(&options);
      result = swr_init(ost.Resampler);
    }
    if (result < 0) {
      // The temporary layout is released here because the throw skips the release further down.
      av_channel_layout_uninit(&inLayout);
      throw FFmpegException(FormatText("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                                       frame->ch_layout.nb_channels, frame->sample_rate, enc->ch_layout.nb_channels,
                                       outRate));
    }
    ost.ResampleRate = frame->sample_rate;
    ost.ResampleFormat = inFormat;
    // The old layout is uninitialised before the copy so its storage is not left behind when a
    // custom layout is replaced.
    av_channel_layout_uninit(&ost.ResampleLayout);
    av_channel_layout_copy(&ost.ResampleLayout, &inLayout);
  }
  av_channel_layout_uninit(&inLayout);

  // Keeping in step: samples dropped, silence added, or the resampler asked
  // to stretch a little.
  const double inputTime = (pts - settings_.StartTime) / 1000000.0;
  const int waiting = av_audio_fifo_size(ost.Fifo);
  int64_t discard = 0;
  int64_t silence = 0;
  if (settings_.AudioSyncMethod) {
    // Samples the input clock expects by now minus those already accounted for (coded in SyncOpts
    // plus waiting in the FIFO). For example, at 48000 Hz with inputTime 2.0, SyncOpts 95000 and
    // 500 waiting, delta is 96000 - 95500 = 500.
    const double delta = inputTime * outRate - ost.SyncOpts - waiting;
    if (std::fabs(delta) > 50) {
      // Small gaps of 50 samples or fewer are ignored. At the first frame, or past the drift
      // threshold (for example 0.1 × 48000 = 4800 samples), the gap is closed at once; otherwise
      // it is stretched out gradually below.
      if (ost.IsStart || std::fabs(delta) > outRate * settings_.AudioDriftThreshold) {
        if (delta < 0) {
          discard = std::lrint(-delta);
          LogFormat(llVerbose, "discarding %d audio samples", static_cast<int>(discard));
        } else {
          silence = std::lrint(delta);
          LogFormat(llVerbose, "adding %d audio samples of silence", static_cast<int>(silence));
        }
      } else if (settings_.AudioSyncMethod > 1) {
        const int limit = settings_.AudioSyncMethod;
        // The stretch per call is limited to AudioSyncMethod samples: with method 4, a delta of
        // 500 becomes a compensation of 4 over outRate samples.
        const int compensation = static_cast<int>(std::clamp<double>(delta, -limit, limit));
        swr_set_compensation(ost.Resampler, compensation, outRate);
        LogFormat(llVerbose, "compensating audio timestamp drift:%f compensation:%d in:%d", delta, compensation,
                  outRate);
      }
    }
  } else {
    // Follows the input's clock, but never back over samples already
    // coded: a timestamp that jitters backwards would make them overlap.
    ost.SyncOpts = std::max<int64_t>(ost.SyncOpts, std::lrint(inputTime * outRate) - waiting);
  }
  // Only the very first frame may jump by any amount.
  ost.IsStart = false;

  // Upper bound of output samples for this input, including any the resampler still holds. One
  // extra slot is allocated and offered to swr_convert.
  const int capacity = swr_get_out_samples(ost.Resampler, frame->nb_samples);
  if (capacity < 0) throw FFmpegException("av_audio_convert() failed");
  uint8_t** converted = nullptr;
  if (av_samples_alloc_array_and_samples(&converted, nullptr, enc->ch_layout.nb_channels, capacity + 1,
                                         enc->sample_fmt, 0) < 0)
    throw FFmpegException("Out of memory in do_audio_out");
  const int count = swr_convert(ost.Resampler, converted, capacity + 1,
                                const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (count < 0) {
    av_freep(&converted[0]);
    av_freep(&converted);
    throw FFmpegException("av_audio_convert() failed");
  }
  // Silence goes into the FIFO before the converted samples, so the gap is filled ahead of the new
  // audio.
  if (silence > 0) {
    uint8_t** quiet = nullptr;
    if (av_samples_alloc_array_and_samples(&quiet, nullptr, enc->ch_layout.nb_channels, static_cast<int>(silence),
                                           enc->sample_fmt, 0) >= 0) {
      av_samples_set_silence(quiet, 0, static_cast<int>(silence), enc->ch_layout.nb_channels, enc->sample_fmt);
      av_audio_fifo_write(ost.Fifo, reinterpret_cast<void**>(quiet), static_cast<int>(silence));
      av_freep(&quiet[0]);
      av_freep(&quiet);
    }
  }
  // At most the samples produced in this call can be discarded.
  const int skipped = static_cast<int>(std::min<int64_t>(discard, count));
  if (count > skipped) {
    // Skipping the first samples of every plane (or of the one packed plane).
    const int bytesPerSample = av_get_bytes_per_sample(enc->sample_fmt);
    const bool planar = av_sample_fmt_is_planar(enc->sample_fmt);
    const int planes = planar ? enc->ch_layout.nb_channels : 1;
    // The byte step per sample on each plane: one sample on a planar plane, a whole frame of all
    // channels on a packed one. For example, stereo 16-bit packed gives a stride of 4.
    const int stride = bytesPerSample * (planar ? 1 : enc->ch_layout.nb_channels);
    std::vector<void*> start(planes);
    for (int p = 0; p < planes; ++p) start[p] = converted[p] + static_cast<ptrdiff_t>(skipped) * stride;
    if (av_audio_fifo_write(ost.Fifo, start.data(), count - skipped) < count - skipped) {
      av_freep(&converted[0]);
      av_freep(&converted);
      throw FFmpegException("av_fifo_realloc2() failed");
    }
  }
  av_freep(&converted[0]);
  av_freep(&converted);
  // Whole frames now in the FIFO are encoded at once; any remainder waits for the next call or the
  // flush.
  EncodeAudioFifo(ost, false);
}

// Encoders with a fixed frame size take whole frames; the end takes what is
// left, padded with silence where the encoder needs full frames.
void TCustomFFmpeg::EncodeAudioFifo(TOutputStream& ost, bool flush) {
  AVCodecContext* enc = ost.Encoder;
  // A frame size of 0 means any number of samples per frame. With a fixed size of 1024 and 3000
  // samples waiting, two frames go out and 952 wait, unless this is a flush.
  const bool variable = (enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || enc->frame_size <= 0;
  const bool smallLast = (enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
  const int frameSize = variable ? 0 : enc->frame_size;
  for (;;) {
    const int available = av_audio_fifo_size(ost.Fifo);
    if (available <= 0) return;
    if (frameSize > 0 && available < frameSize && !flush) return;
    const int samples = frameSize > 0 ? std::min(frameSize, available) : available;
    // A short last frame is padded up to the full frame size unless the encoder accepts a small
    // last frame. On flush, 952 samples become 1024 with 72 of silence.
    const int allocated = frameSize > 0 && samples < frameSize && !smallLast ? frameSize : samples;
    AVFrame* frame = av_frame_alloc();
    if (!frame) throw FFmpegException("Out of memory in do_audio_out");
    frame->nb_samples = allocated;
    frame->format = enc->sample_fmt;
    frame->sample_rate = enc->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
    if (av_frame_get_buffer(frame, 0) < 0) {
      av_frame_free(&frame);
      throw FFmpegException("Out of memory in do_audio_out");
    }
    av_audio_fifo_read(ost.Fifo, reinterpret_cast<void**>(frame->extended_data), samples);
    if (allocated > samples)
      av_samples_set_silence(frame->extended_data, samples, allocated - samples, enc->ch_layout.nb_channels,
                             enc->sample_fmt);
    // Timestamps count samples in the encoder's rate. SyncOpts advances by the real samples only,
    // not by the padding.
    frame->pts = ost.SyncOpts;
    ost.SyncOpts += samples;
    ++ost.FrameNumber;
    const int result = avcodec_send_frame(enc, frame);
    av_frame_free(&frame);
    if (result < 0) throw FFmpegException("Audio encoding failed");
    DrainAudioEncoder(ost);
  }
}

void TCustomFFmpeg::SubmitAudio(TOutputStream& ost, AVFrame* frame, int64_t pts) {
  if (!audioWorker_) {
    AudioOut(ost, frame, pts);
    return;
  }
  // A new reference: the decoder's buffer stays untouched until the job lets go.
  std::shared_ptr<AVFrame> copy(av_frame_clone(frame), [](AVFrame* f) { av_frame_free(&f); });
  if (!copy) throw FFmpegException("Out of memory in do_audio_out");
  TOutputStream* target = &ost;
  std::vector<AVPacket*> ready;
  audioWorker_->Submit(
      [this, target, copy, pts](std::vector<AVPacket*>& produced) {
        // Resets audioProduced_ when the job leaves, also when AudioOut throws, so later drains on
        // this thread go back to writing directly.
        struct TSink {
          std::vector<AVPacket*>*& Target;
          ~TSink() { Target = nullptr; }
        } sink{audioProduced_};
        audioProduced_ = &produced;
        AudioOut(*target, copy.get(), pts);
      },
      ready);
  // Packets that the worker hands back through ready are written here, on the caller's thread.
  WriteWorkerPackets(ready);
}

// On the worker the packets wait for the loop, each tagged with its stream.
void TCustomFFmpeg::DrainAudioEncoder(TOutputStream& ost) {
  // With no job vector set the call is on the main path, so packets are drained and written
  // directly.
  if (!audioProduced_) {
    DrainEncoder(ost, "Audio encoding failed");
    return;
  }
  ReceiveWorkerPackets(ost, *audioProduced_, "Audio encoding failed");
}
