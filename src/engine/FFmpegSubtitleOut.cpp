// Subtitle output: decoded subtitles encoded again for the output.
#include "engine/CustomFFmpeg.h"
#include "engine/FFmpegException.h"
#include "engine/TaskTables.h"

void TCustomFFmpeg::SubtitleOut(TOutputStream& ost, const AVSubtitle& source, int64_t pts) {
  if (pts == AV_NOPTS_VALUE) throw FFmpegException("Subtitle packets must have a pts");
  // Subtitles that start before the start time are dropped without being encoded.
  if (settings_.StartTime != 0 && pts < settings_.StartTime) return;
  AVCodecContext* enc = ost.Encoder;
  constexpr int kBufferSize = 1024 * 1024;
  std::vector<uint8_t> buffer(kBufferSize);
  // DVB subtitles need one packet to show them and one to clear them.
  const int packets = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE ? 2 : 1;
  AVSubtitle subtitle = source;
  const int64_t start = pts - settings_.StartTime;
  // start_display_time is in milliseconds. For example, a pts of 5,000,000 µs, a start time of
  // 1,000,000 and a display start of 200 ms give a pts of 4,200,000. The display window is then
  // moved to begin at 0 and keeps its length.
  subtitle.pts = start + av_rescale_q(subtitle.start_display_time, {1, 1000}, AV_TIME_BASE_Q);
  subtitle.end_display_time -= subtitle.start_display_time;
  subtitle.start_display_time = 0;
  for (int i = 0; i < packets; ++i) {
    AVSubtitle coded = subtitle;
    // The second DVB packet carries no rectangles, which clears the screen.
    if (i == 1) coded.num_rects = 0;
    const int size = avcodec_encode_subtitle(enc, buffer.data(), kBufferSize, &coded);
    if (size < 0) throw FFmpegException("Subtitle encoding failed");
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, size) < 0) {
      av_packet_free(&packet);
      throw FFmpegException("Subtitle encoding failed");
    }
    memcpy(packet->data, buffer.data(), size);
    const AVRational tb = ost.Stream->time_base;
    packet->pts = av_rescale_q(subtitle.pts, AV_TIME_BASE_Q, tb);
    packet->duration = av_rescale_q(subtitle.end_display_time, {1, 1000}, tb);
    // The clearing packet is placed at the end of the display window, one duration after the
    // showing packet.
    if (i == 1) packet->pts += packet->duration;
    packet->dts = packet->pts;
    packet->stream_index = ost.Index;
    // SyncOpts holds the subtitle pts in microseconds, the unit OutputTime reads back only for
    // non-subtitle streams.
    ost.SyncOpts = subtitle.pts;
    ++ost.FrameNumber;
    // The packet is freed before an error from WritePacket is thrown on, so neither path leaks it.
    try {
      WritePacket(ost, packet);
    } catch (...) {
      av_packet_free(&packet);
      throw;
    }
    av_packet_free(&packet);
  }
}
