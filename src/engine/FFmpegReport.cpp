// Progress reports: the values for the progress event and the report text.
#include <cmath>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineText.h"
#include "engine/TaskTables.h"
#include "media/FFLog.h"

extern "C" {
#include <libavutil/time.h>
}

namespace {

// Converts a squared error already divided by its largest possible value into decibels. A ratio of
// 0.0001 gives 40 dB, and a ratio of 0 gives positive infinity, since log10(0) is minus infinity.
double Psnr(double error) { return -10.0 * std::log10(error); }

// One hex digit per quantizer 0..31: log2 of its picture count plus one.
std::string QpHistogramText(const TOutputStream& ost) {
  std::string text;
  // Each count is lifted by one so that an empty bucket gives log2(1) = 0. For example, 7 pictures
  // give log2(8) = 3, shown as "3", and 1000 pictures give lrint(9.97) = 10, shown as "A".
  for (int qp = 0; qp < 32; ++qp) text += FormatText("%X", static_cast<int>(std::lrint(std::log2(ost.QpHistogram[qp] + 1))));
  return text;
}

// Per plane (the chroma planes a quarter of the picture) and over all, of
// the last picture or, in the final report, of the whole output.
std::string PsnrText(const TOutputStream& ost, bool isFinal) {
  static const char PLANES[] = {'Y', 'U', 'V'};
  // This is the largest possible sum of squared errors over a full-size plane. For 352x288 it is
  // 101376 × 65025, and each plane's error is divided by it to get a normalised mean squared
  // error.
  const double picture = ost.Encoder->width * ost.Encoder->height * 255.0 * 255.0;
  std::string text = "PSNR=";
  double errorSum = 0, scaleSum = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const double error = static_cast<double>(isFinal ? ost.TotalError[plane] : ost.LastError[plane]);
    // The final report compares the error summed over the whole output with the full-plane maximum
    // times the number of pictures coded.
    double scale = isFinal ? picture * static_cast<double>(ost.FrameNumber) : picture;
    if (plane) scale /= 4;
    errorSum += error;
    // The combined value divides the summed errors by the summed scales, so the luma plane weighs
    // four times as much as each chroma plane.
    scaleSum += scale;
    text += FormatText("%c:%2.2f ", PLANES[plane], Psnr(error / scale));
  }
  return text + FormatText("*:%2.2f ", Psnr(errorSum / scaleSum));
}

}  // namespace

void TCustomFFmpeg::Report(bool isFinal, int fileIndex) {
  // The output size is measured on the first output file only, and it stays 0 when there is no
  // output or no I/O context.
  AVIOContext* pb = outputs_.empty() ? nullptr : outputs_[0]->Context->pb;
  int64_t totalSize = 0;
  if (pb) {
    totalSize = avio_size(pb);
    // avio_size is negative when the size cannot be known, and then the current write position
    // stands in for it. The max on the next line keeps the larger of size and position.
    if (totalSize < 0) totalSize = avio_tell(pb);
    totalSize = std::max<int64_t>(totalSize, avio_tell(pb));
  }

  std::string text;
  int frameNumber = 0;
  int fps = 0;
  float quality = 0;
  bool firstVideo = true;
  // av_gettime and startTime_ are in microseconds, so this is the elapsed time in seconds.
  const double elapsed = (av_gettime() - startTime_) / 1000000.0;
  for (const auto& ost : outputStreams_) {
    if (ost->Type != AVMEDIA_TYPE_VIDEO) continue;
    // A copied stream reports quality -1. An encoded stream's quality is in lambda units, and
    // dividing by FF_QP2LAMBDA turns it into a quantizer.
    const float q = ost->StreamCopy ? -1.0f : ost->Quality / FF_QP2LAMBDA;
    if (firstVideo) {
      firstVideo = false;
      frameNumber = static_cast<int>(ost->FrameNumber);
      // A periodic report before the first video stream has produced a frame returns early: no
      // log, no callback and no size line.
      if (frameNumber < 1 && !isFinal) return;  // nothing to tell yet
      // Frames per second is rounded to the nearest whole number, and it is 0 during the first
      // second. For example, 250 frames in 10.2 s gives floor(24.51 + 0.5) = 25.
      fps = elapsed >= 1.0 ? static_cast<int>(std::floor(frameNumber / elapsed + 0.5)) : 0;
      quality = q;
      text += FormatText("frame=%5d fps=%3d q=%3.1f ", frameNumber, fps, static_cast<double>(q));
      if (settings_.QpHistogram) text += QpHistogramText(*ost);
      if (ost->Encoder && (ost->Encoder->flags & AV_CODEC_FLAG_PSNR)) text += PsnrText(*ost, isFinal);
    } else {
      text += FormatText("q=%2.1f ", static_cast<double>(q));
    }
  }

  // The output time is the smallest positive last timestamp over all streams. If no stream has
  // one, the 1e10 start value remains.
  double outputTime = 1e10;
  for (const auto& ost : outputStreams_) {
    if (ost->LastPts == AV_NOPTS_VALUE) continue;
    const double time = ost->LastPts * av_q2d(ost->Stream->time_base);
    if (time > 0 && time < outputTime) outputTime = time;
  }
  // The floor of 0.01 s keeps the division below finite. For example, 1,000,000 bytes over 8 s
  // give 8,000,000 / 8 / 1000 = 1000 kbits/s.
  if (outputTime < 0.01) outputTime = 0.01;
  const double bitRate = totalSize * 8 / outputTime / 1000.0;

  // Without a callback, verbosity or a final report, the size, time and bitrate part is left out
  // of the text.
  if (OnProgress || settings_.Verbose > 0 || isFinal) {
    text += FormatText("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", totalSize / 1024.0, outputTime, bitRate);
    if (framesDuplicated_ || framesDropped_) text += FormatText(" dup=%d drop=%d", framesDuplicated_, framesDropped_);
  }
  if (OnProgress) {
    // With a callback set, the text reaches the log only when a frame was dropped or duplicated
    // since the last report. The flag is cleared on every report.
    if (logDupDrop_ && settings_.Verbose >= 0) Log(llVerbose, text);
    logDupDrop_ = false;
    TProgressInfo info;
    // A FileIndex of -1 tells the receiver that this is the final report.
    info.FileIndex = isFinal ? -1 : fileIndex;
    info.FrameNumber = frameNumber;
    info.FPS = fps;
    info.Quality = quality;
    info.BitRate = static_cast<float>(bitRate);
    info.TotalSize = totalSize;
    // The output time in seconds becomes microseconds here, the same unit as totalDuration_.
    info.CurrentDuration = static_cast<int64_t>(outputTime * 1000000);
    info.TotalDuration = totalDuration_;
    OnProgress(info);
  } else if (settings_.Verbose >= 0) {
    Log(llVerbose, text);
  }

  if (isFinal && settings_.Verbose >= 0) {
    int64_t video = 0, audio = 0, extra = 0;
    for (const auto& ost : outputStreams_) {
      if (ost->Type == AVMEDIA_TYPE_VIDEO) video += ost->BytesWritten;
      else if (ost->Type == AVMEDIA_TYPE_AUDIO) audio += ost->BytesWritten;
      if (ost->Encoder) extra += ost->Encoder->extradata_size;
    }
    const int64_t sum = video + audio + extra;
    // Overhead is the share of the file that is not stream data. For example, a total of 1,050,000
    // bytes against 1,000,000 bytes of streams and headers gives 5%. With nothing written, it is
    // 0.
    const double overhead = sum > 0 ? (totalSize - sum) * 100.0 / sum : 0;
    LogFormat(llVerbose, "video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%", video / 1024.0,
              audio / 1024.0, extra / 1024.0, overhead);
  }
}
