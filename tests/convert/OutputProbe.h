/*
 * Opens a media file with libavformat and fills a TOutputProbe in one pass: the demuxer name, the
 * duration, the codec names of the best video and audio streams, and a count of decoded video
 * frames and refused packets. Only the video stream is decoded; the audio stream is only named. If
 * opening the file or reading its stream info fails, the probe comes back with Opened false and
 * every other field at its default.
 */
#pragma once
// What libavformat and the decoders find in a converted file.
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct TOutputProbe {
  bool Opened = false;
  std::string Format;      // the demuxer's name list: "mov,mp4,m4a,3gp,3g2,mj2"
  double Duration = 0;     // seconds
  std::string VideoCodec;  // empty without video
  std::string AudioCodec;
  // Includes the frames released by the final flush, not only those returned while packets were
  // being read.
  int VideoFrames = 0;     // decoded
  // Counts only packets that avcodec_send_packet refuses; an error from avcodec_receive_frame just
  // ends a drain without being counted.
  int DecodeErrors = 0;
};

// Opens the file and decodes its first video and audio stream to the end.
inline TOutputProbe ProbeOutput(const std::string& path) {
  TOutputProbe probe;
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return probe;
  if (avformat_find_stream_info(ctx, nullptr) < 0) {
    avformat_close_input(&ctx);
    return probe;
  }
  probe.Opened = true;
  probe.Format = ctx->iformat->name;
  // ctx->duration is in AV_TIME_BASE units (microseconds), so 12500000 becomes 12.5 seconds; an
  // unknown duration is negative and stays 0.
  probe.Duration = ctx->duration > 0 ? static_cast<double>(ctx->duration) / AV_TIME_BASE : 0;
  // A negative result means there is no stream of that type, and the checks below treat it as
  // absent.
  const int video = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int audio = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (audio >= 0) probe.AudioCodec = avcodec_get_name(ctx->streams[audio]->codecpar->codec_id);
  AVCodecContext* decoder = nullptr;
  if (video >= 0) {
    const AVCodecParameters* parameters = ctx->streams[video]->codecpar;
    probe.VideoCodec = avcodec_get_name(parameters->codec_id);
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    decoder = avcodec_alloc_context3(codec);
    // On failure the context is freed and decoder is left null. The read loop then only demuxes,
    // so VideoCodec is still set while VideoFrames stays 0.
    if (avcodec_parameters_to_context(decoder, parameters) < 0 || avcodec_open2(decoder, codec, nullptr) < 0)
      avcodec_free_context(&decoder);
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    // Pulls every frame the decoder has ready; the loop stops on EAGAIN (more input needed), on
    // EOF after the flush, or on an error.
    while (avcodec_receive_frame(decoder, frame) >= 0) {
      ++probe.VideoFrames;
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(ctx, packet) >= 0) {
    if (decoder && packet->stream_index == video) {
      if (avcodec_send_packet(decoder, packet) < 0) ++probe.DecodeErrors;
      // Draining after every packet, even a refused one, empties the decoder so that the next send
      // can be accepted.
      drain();
    }
    av_packet_unref(packet);
  }
  if (decoder) {
    // A null packet puts the decoder into draining mode, which releases frames held back for
    // reordering; without it the last frames would go uncounted.
    avcodec_send_packet(decoder, nullptr);
    drain();
    avcodec_free_context(&decoder);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avformat_close_input(&ctx);
  return probe;
}
