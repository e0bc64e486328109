// Encoded packets on their way into the output files.
#include "engine/CustomFFmpeg.h"
#include "engine/EngineText.h"
#include "engine/FFmpegException.h"
#include "engine/TaskTables.h"
#include "media/FFUtils.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

void TCustomFFmpeg::DrainEncoder(TOutputStream& ost, const char* failure) {
  AVPacket* packet = av_packet_alloc();
  if (!packet) throw FFmpegException("av_mallocz fail");
  int result;
  while ((result = avcodec_receive_packet(ost.Encoder, packet)) >= 0) {
    size_t size = 0;
    if (const uint8_t* stats = av_packet_get_side_data(packet, AV_PKT_DATA_QUALITY_STATS, &size); stats && size >= 4)
      ost.Quality = static_cast<float>(AV_RL32(stats));
    if (ost.PassLog && ost.Encoder->stats_out) fputs(ost.Encoder->stats_out, ost.PassLog);
    av_packet_rescale_ts(packet, ost.Encoder->time_base, ost.Stream->time_base);
    packet->stream_index = ost.Index;
    try {
      WritePacket(ost, packet);
    } catch (...) {
      av_packet_free(&packet);
      throw;
    }
  }
  av_packet_free(&packet);
  if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) throw FFmpegException(failure);
}

void TCustomFFmpeg::WritePacket(TOutputStream& ost, AVPacket* packet) {
  AVFormatContext* oc = outputs_[ost.FileIndex]->Context;
  auto write = [&](AVPacket* out) {
    if (out->pts != AV_NOPTS_VALUE) ost.LastPts = out->pts + (out->duration > 0 ? out->duration : 0);
    else if (out->dts != AV_NOPTS_VALUE) ost.LastPts = out->dts;
    ost.BytesWritten += out->size;
    if (av_interleaved_write_frame(oc, out) < 0)
      throw FFmpegException(FormatText("%s failed for stream %d, codec %s", "av_interleaved_write_frame()", ost.Index,
                                       avcodec_get_name(ost.Stream->codecpar->codec_id)));
    // A write that failed below the muxer (a full disk) ends the run at once.
    if (oc->pb && oc->pb->error < 0) throw FFmpegException(::ErrorText(outputs_[ost.FileIndex]->FileName, oc->pb->error));
  };
  if (ost.BitstreamFilters.empty()) {
    write(packet);
    return;
  }
  // Through each filter in turn; a filter may hold packets back or split them.
  std::vector<AVPacket*> pending{av_packet_clone(packet)};
  av_packet_unref(packet);
  for (AVBSFContext* bsf : ost.BitstreamFilters) {
    std::vector<AVPacket*> produced;
    for (AVPacket* in : pending) {
      if (av_bsf_send_packet(bsf, in) < 0) {
        av_packet_free(&in);
        continue;
      }
      av_packet_free(&in);
      AVPacket* out = av_packet_alloc();
      while (av_bsf_receive_packet(bsf, out) >= 0) {
        produced.push_back(out);
        out = av_packet_alloc();
      }
      av_packet_free(&out);
    }
    pending = std::move(produced);
  }
  for (AVPacket*& out : pending) {
    try {
      write(out);
    } catch (...) {
      for (AVPacket*& left : pending) av_packet_free(&left);
      throw;
    }
    av_packet_free(&out);
  }
}
