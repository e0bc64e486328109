// Encoded packets on their way into the output files.
#include <cmath>
#include <iterator>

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
    try {
      WriteEncodedPacket(ost, packet);
    } catch (...) {
      av_packet_free(&packet);
      throw;
    }
  }
  av_packet_free(&packet);
  if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) throw FFmpegException(failure);
}

// One packet as the encoder gave it: statistics, output time base, muxer.
void TCustomFFmpeg::WriteEncodedPacket(TOutputStream& ost, AVPacket* packet) {
  size_t size = 0;
  int pictureType = AV_PICTURE_TYPE_NONE;
  if (const uint8_t* stats = av_packet_get_side_data(packet, AV_PKT_DATA_QUALITY_STATS, &size); stats && size >= 4) {
    // A signed value: encoders give -FF_QP2LAMBDA for packets without a
    // quantizer of their own (libx264's delayed pictures at the end).
    ost.Quality = static_cast<float>(static_cast<int32_t>(AV_RL32(stats)));
    if (size >= 5) pictureType = stats[4];
    // Then a count of error values and the values, 64 bits each.
    if (size >= 6 && stats[5] >= 3 && size >= 8 + 3 * 8u) {
      for (int plane = 0; plane < 3; ++plane) {
        ost.LastError[plane] = AV_RL64(stats + 8 + 8 * plane);
        ost.TotalError[plane] += ost.LastError[plane];
      }
    }
    if (settings_.QpHistogram && ost.Type == AVMEDIA_TYPE_VIDEO) {
      const int qp = static_cast<int>(std::lrintf(ost.Quality / FF_QP2LAMBDA));
      if (qp >= 0 && qp < static_cast<int>(std::size(ost.QpHistogram))) ++ost.QpHistogram[qp];
    }
  }
  if (vstats_ && ost.Type == AVMEDIA_TYPE_VIDEO) WriteVideoStats(ost, packet, pictureType);
  if (ost.PassLog && ost.Encoder->stats_out) fputs(ost.Encoder->stats_out, ost.PassLog);
  av_packet_rescale_ts(packet, ost.Encoder->time_base, ost.Stream->time_base);
  packet->stream_index = ost.Index;
  WritePacket(ost, packet);
}

// One line per coded picture in the statistics file ("vstats").
void TCustomFFmpeg::WriteVideoStats(const TOutputStream& ost, const AVPacket* packet, int pictureType) {
  const AVCodecContext* enc = ost.Encoder;
  videoBytes_ += packet->size;
  fprintf(vstats_, "frame= %5d q= %2.1f ", static_cast<int>(ost.FrameNumber), ost.Quality / FF_QP2LAMBDA);
  fprintf(vstats_, "f_size= %6d ", packet->size);
  double time = ost.SyncOpts * av_q2d(enc->time_base);
  if (time < 0.01) time = 0.01;
  const double bitRate = packet->size * 8 / av_q2d(enc->time_base) / 1000.0;
  const double average = videoBytes_ * 8 / time / 1000.0;
  fprintf(vstats_, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ", videoBytes_ / 1024.0, time,
          bitRate, average);
  fprintf(vstats_, "type= %c\n", av_get_picture_type_char(static_cast<AVPictureType>(pictureType)));
}

void TCustomFFmpeg::WritePacket(TOutputStream& ost, AVPacket* packet) {
  AVFormatContext* oc = outputs_[ost.FileIndex]->Context;
  auto write = [&](AVPacket* out) {
    if (out->pts != AV_NOPTS_VALUE) ost.LastPts = out->pts + (out->duration > 0 ? out->duration : 0);
    else if (out->dts != AV_NOPTS_VALUE) ost.LastPts = out->dts;
    ost.BytesWritten += out->size;
    const int result = av_interleaved_write_frame(oc, out);
    // A write that failed below the muxer (a full disk) ends the run at once,
    // with the file and the system's reason.
    if (oc->pb && oc->pb->error < 0) throw FFmpegException(::ErrorText(outputs_[ost.FileIndex]->FileName, oc->pb->error));
    if (result < 0)
      throw FFmpegException(::ErrorText(FormatText("%s failed for stream %d, codec %s", "av_interleaved_write_frame()",
                                                   ost.Index, avcodec_get_name(ost.Stream->codecpar->codec_id)),
                                        result));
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
