/*
 * Builds media inputs for tests by running the ffmpeg command-line tool, and inspects an output
 * with libavformat. ProbeFile opens a file and fills a TProbe with the container format, duration,
 * container metadata and one TProbedStream per stream, in stream-index order. Each TProbedStream
 * gets its codec parameters and the pts and duration of every packet, plus, when decoding is asked
 * for, counts of decoded frames and send errors. The TProbe accessors answer questions about the
 * first stream of a given media type.
 */
#pragma once
// Inputs made with the ffmpeg command-line tool for one test, and what
// libavformat finds in an output.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// Runs "ffmpeg -v error -y" with the arguments; true when it succeeded.
inline bool RunFFmpeg(const std::string& arguments) {
  // -nostdin stops ffmpeg from reading the test's standard input, and 2>&1 sends its error output
  // to the same place as standard output. The arguments are pasted into a shell command line as
  // they are, which is why the callers wrap paths in double quotes.
  const std::string command = "ffmpeg -nostdin -hide_banner -v error -y " + arguments + " 2>&1";
  // std::system returns 0 only when the shell reports a zero exit status.
  return std::system(command.c_str()) == 0;
}

// A test picture with a tone: seconds long, as an MPEG program stream (the
// form a DVD title reaches the engine in) unless the name says otherwise.
inline bool MakeClip(const std::string& path, double seconds, const std::string& size = "320x240", int rate = 25,
                     const std::string& codecs = "-c:v mpeg2video -b:v 2M -c:a mp2 -ar 48000") {
  // Two lavfi inputs, a test pattern and a 440 Hz sine, are generated for the same length;
  // -shortest ends the output at whichever runs out first. std::to_string of a double writes six
  // decimals, such as "2.000000".
  return RunFFmpeg("-f lavfi -i testsrc=size=" + size + ":rate=" + std::to_string(rate) +
                   ":duration=" + std::to_string(seconds) + " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" +
                   std::to_string(seconds) + " " + codecs + " -shortest \"" + path + "\"");
}

// Only a sine input is given, with no codec options, so ffmpeg chooses the codec and container
// from the path's extension.
inline bool MakeTone(const std::string& path, double seconds) {
  return RunFFmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds) + " \"" +
                   path + "\"");
}

struct TProbedStream {
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  std::string Codec;
  int Width = 0;
  int Height = 0;
  // Stays 0/1 when the stream reports neither an average nor a real frame rate.
  AVRational FrameRate = {0, 1};
  int SampleRate = 0;
  int Channels = 0;
  AVRational TimeBase = {1, 1};
  std::vector<int64_t> Pts;        // of every packet, in stream order
  std::vector<int64_t> Durations;  // of every packet
  // Left at 0 unless ProbeFile was called with decode set.
  int DecodedFrames = 0;
  int DecodeErrors = 0;
};

struct TProbe {
  bool Opened = false;
  std::string Format;
  // Left at 0 when the container reports no positive duration.
  double Duration = 0;  // seconds
  std::vector<TProbedStream> Streams;
  // Uses count and at, not operator[], so a missing key gives "" without adding an entry and the
  // method can stay const.
  std::string Metadata(const std::string& key) const { return metadata.count(key) ? metadata.at(key) : ""; }
  std::map<std::string, std::string> metadata;

  // The pointer refers into Streams and is only valid while that vector is not changed.
  const TProbedStream* First(AVMediaType type) const {
    for (const auto& stream : Streams)
      if (stream.Type == type) return &stream;
    return nullptr;
  }
  // The codec, decoded frames and decode errors of the first stream of a
  // type; empty and 0 without one.
  std::string Codec(AVMediaType type) const { return First(type) ? First(type)->Codec : ""; }
  int DecodedFrames(AVMediaType type) const { return First(type) ? First(type)->DecodedFrames : 0; }
  int DecodeErrors(AVMediaType type) const { return First(type) ? First(type)->DecodeErrors : 0; }
  int Count(AVMediaType type) const {
    int count = 0;
    // The comparison converts to 1 or 0, so this counts the matching streams.
    for (const auto& stream : Streams) count += stream.Type == type;
    return count;
  }
};

// Reads every packet and, with decode set, decodes every one.
inline TProbe ProbeFile(const std::string& path, bool decode = false) {
  TProbe probe;
  AVFormatContext* ctx = nullptr;
  // On failure Opened stays false and every other field stays empty or 0.
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return probe;
  // The stream info step fills in codec parameters and frame rates that the header alone may lack;
  // a failure here still requires closing the opened context.
  if (avformat_find_stream_info(ctx, nullptr) < 0) {
    avformat_close_input(&ctx);
    return probe;
  }
  probe.Opened = true;
  probe.Format = ctx->iformat->name;
  // ctx->duration is in microseconds (AV_TIME_BASE), so 2500000 gives 2.5. The "no value" marker
  // is negative and also gives 0.
  probe.Duration = ctx->duration > 0 ? ctx->duration / 1e6 : 0;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(ctx->metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) probe.metadata[entry->key] = entry->value;
  // Indexed by stream index, with null for each stream that is not decoded, so the packet loop can
  // test decoders[stream_index] directly.
  std::vector<AVCodecContext*> decoders(ctx->nb_streams, nullptr);
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* st = ctx->streams[i];
    TProbedStream stream;
    stream.Type = st->codecpar->codec_type;
    stream.Codec = avcodec_get_name(st->codecpar->codec_id);
    stream.Width = st->codecpar->width;
    stream.Height = st->codecpar->height;
    // The average frame rate is used when present; otherwise the real base frame rate is used.
    stream.FrameRate = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
    stream.SampleRate = st->codecpar->sample_rate;
    stream.Channels = st->codecpar->ch_layout.nb_channels;
    stream.TimeBase = st->time_base;
    probe.Streams.push_back(stream);
    // Only video and audio streams get decoders; subtitle and data streams only have their packets
    // recorded.
    if (decode && (stream.Type == AVMEDIA_TYPE_VIDEO || stream.Type == AVMEDIA_TYPE_AUDIO)) {
      const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
      decoders[i] = avcodec_alloc_context3(codec);
      avcodec_parameters_to_context(decoders[i], st->codecpar);
      avcodec_open2(decoders[i], codec, nullptr);
    }
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Takes every frame the decoder has ready. The loop stops when avcodec_receive_frame returns a
  // negative value, meaning it needs more input or has reached its end.
  auto drain = [&](unsigned index) {
    while (avcodec_receive_frame(decoders[index], frame) >= 0) {
      ++probe.Streams[index].DecodedFrames;
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(ctx, packet) >= 0) {
    // Streams was filled in the order of ctx->streams, so a packet's stream_index is also its
    // position in Streams.
    auto& stream = probe.Streams[packet->stream_index];
    stream.Pts.push_back(packet->pts);
    stream.Durations.push_back(packet->duration);
    if (AVCodecContext* decoder = decoders[packet->stream_index]) {
      // A rejected packet is counted, but the decoder is still drained so frames from earlier
      // packets are not lost.
      if (avcodec_send_packet(decoder, packet) < 0) ++stream.DecodeErrors;
      drain(packet->stream_index);
    }
    // The packet must be unreferenced before av_read_frame fills it again.
    av_packet_unref(packet);
  }
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    if (!decoders[i]) continue;
    // A null packet puts the decoder into draining mode, so frames it still holds come out in the
    // drain that follows.
    avcodec_send_packet(decoders[i], nullptr);
    drain(i);
    avcodec_free_context(&decoders[i]);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  // Closing frees the context and every stream it owns; the probe keeps only copied values.
  avformat_close_input(&ctx);
  return probe;
}
