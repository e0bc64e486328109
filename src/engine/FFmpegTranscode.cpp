// The task body and its loop: choosing an input, reading, fixing
// timestamps, joining inputs, and the end of the run.
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>

#include "engine/CodecListLock.h"
#include "engine/CustomFFmpeg.h"
#include "engine/EngineText.h"
#include "engine/FFmpegException.h"
#include "engine/PacketWorker.h"
#include "engine/PlainFileName.h"
#include "engine/PreviewLock.h"
#include "engine/TaskTables.h"
#include "engine/VideoFilterGraph.h"
#include "media/FFLog.h"
#include "media/FFUtils.h"
#include "media/Interrupt.h"
#include "media/MainThread.h"
#include "media/SubpictureOverlay.h"

extern "C" {
#include <libavutil/time.h>
}

void TCustomFFmpeg::Run() {
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    // done_ is reset under the lock so that WaitDone callers do not see the previous run's end as
    // this run's.
    done_ = false;
  }
  ran_ = true;
  finished_ = false;
  running_ = true;
  // Any failure in Transcode is recorded as the task's error, and Cleanup still runs afterwards.
  try {
    Transcode();
  } catch (const std::exception& error) {
    SetError(error.what());
  } catch (...) {
    SetError("Unknown error");
  }
  try {
    // Cleanup's own failures are recorded in the same way, but only the first error's text is
    // kept.
    Cleanup();
  } catch (const std::exception& error) {
    SetError(error.what());
  }
  running_ = false;
  // The state flags are set before AnnounceEnd, so a woken waiter already sees the task as ended
  // and not running.
  ended_ = true;
  AnnounceEnd();
}

void TCustomFFmpeg::AnnounceEnd() {
  try {
    // An exception from the termination callback is logged and swallowed, so done_ is still set
    // and waiters still wake.
    if (OnTerminate) OnTerminate();
  } catch (const std::exception& error) {
    Log(llQuiet, error.what());
  }
  // Notified under the lock: a waiter may free the task as soon as it wakes.
  std::lock_guard<std::mutex> guard(stateLock_);
  done_ = true;
  stateChanged_.notify_all();
}

void TCustomFFmpeg::MarkStarting() {
  std::lock_guard<std::mutex> guard(stateLock_);
  done_ = false;
}

// Used for a task that never runs: it gives waiters and OnTerminate the same end signal as Run.
void TCustomFFmpeg::EndWithoutRun() {
  MarkStarting();
  finished_ = false;
  ended_ = true;
  AnnounceEnd();
}

void TCustomFFmpeg::SetError(const std::string& message) {
  Log(llQuiet, message);
  std::lock_guard<std::mutex> guard(stateLock_);
  // Only the first error's text is kept. Later errors are only logged.
  if (!errorFlag_) errorText_ = message;
  errorFlag_ = true;
}

std::string TCustomFFmpeg::ErrorText() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return errorText_;
}

void TCustomFFmpeg::RequestStop() {
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    stopRequested_ = true;
  }
  // RequestStop and SetPaused notify after releasing the lock. Both wake WaitWhilePaused, whose
  // predicate rechecks the flags.
  stateChanged_.notify_all();
}

void TCustomFFmpeg::SetPaused(bool paused) {
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    paused_ = paused;
  }
  stateChanged_.notify_all();
}

void TCustomFFmpeg::WaitWhilePaused() {
  std::unique_lock<std::mutex> lock(stateLock_);
  // Blocks while paused. A stop request also releases it, so a paused task can still be stopped.
  stateChanged_.wait(lock, [this] { return !paused_ || stopRequested_; });
}

bool TCustomFFmpeg::WaitDone(int milliseconds) const {
  std::unique_lock<std::mutex> lock(stateLock_);
  // Returns false when the time runs out before done_ is set.
  return stateChanged_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return done_; });
}

double TCustomFFmpeg::OutputTime(const TOutputStream& ost) const {
  if (!ost.StreamCopy && ost.Encoder && ost.Type != AVMEDIA_TYPE_SUBTITLE) {
    // For an encoded stream, SyncOpts is in encoder time-base units, and samples still waiting in
    // the audio FIFO count as already output. For example, 44100 plus 1024 buffered samples at
    // 1/44100 give 1.023 s.
    int64_t position = ost.SyncOpts;
    if (ost.Fifo) position += av_audio_fifo_size(ost.Fifo);
    return position * av_q2d(ost.Encoder->time_base);
  }
  // Copied and subtitle streams use their last written pts in the stream time base. Without a pts
  // the time is 0.
  return ost.LastPts == AV_NOPTS_VALUE ? 0 : ost.LastPts * av_q2d(ost.Stream->time_base);
}

void TCustomFFmpeg::Transcode() {
  if (outputs_.empty()) throw FFmpegException("At least one output file must be specified");
  if (inputs_.empty()) throw FFmpegException("At least one input file must be specified");
  PrepareRun();
  StartEncoderWorkers();
  // startTime_ feeds Report's elapsed time, and lastReport_ spaces the periodic reports.
  startTime_ = av_gettime();
  lastReport_ = startTime_;

  // Blocking reads and writes give up once a stop is asked for.
  const bool stopTest = !MainThread().IsMainThread();
  const uint32_t thread = CurrentThreadId();
  // CheckStop is registered under this thread's id, so only this task's blocking calls are
  // interrupted.
  if (stopTest) InterruptCB().Register(thread, this, &TCustomFFmpeg::CheckStop, this);
  // The guard unregisters exactly once: either early through Now(), or when an exception leaves
  // Transcode.
  struct TUnregister {
    bool Active;
    uint32_t Thread;
    TCustomFFmpeg* Task;
    void Now() {
      if (Active) InterruptCB().Unregister(Thread, Task, &TCustomFFmpeg::CheckStop);
      Active = false;
    }
    ~TUnregister() { Now(); }
  } unregister{stopTest, thread, this};

  while (!stopRequested_) {
    WaitWhilePaused();
    // A stop can arrive while paused, and it is checked again here before another read.
    if (stopRequested_) break;
    const int fileIndex = ChooseInput();
    if (fileIndex < 0) {
      // When no input can be read, the loop waits 10 ms and retries only if some input asked to be
      // read again, and never in join mode. In every other case the main loop ends.
      bool waiting = false;
      for (const auto& file : inputs_) waiting = waiting || file->EAgain;
      if (joinMode_ || !waiting) break;
      for (auto& file : inputs_) file->EAgain = false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // The file size limit is checked against the write position of the first output only.
    if (settings_.LimitFileSize > 0 && outputs_[0]->Context->pb &&
        avio_tell(outputs_[0]->Context->pb) >= settings_.LimitFileSize)
      break;

    TInputFile& file = *inputs_[fileIndex];
    const int result = av_read_frame(file.Context, packet_);
    if (result == AVERROR(EAGAIN)) {
      // An input that returned EAGAIN is skipped by ChooseInput until a read on any input succeeds
      // or the wait above clears the marks.
      file.EAgain = true;
      continue;
    }
    if (result < 0) {
      // A read error ends this input, not the task.
      file.Eof = true;
      // In join mode, the end of an input moves on to the next one. The run ends after the last.
      if (joinMode_) {
        if (!StartNextJoinedInput()) break;
        continue;
      }
      // With Shortest, the first input to end stops the whole run. Otherwise the other inputs go
      // on.
      if (settings_.Shortest) break;
      continue;
    }
    // Data from one input can unblock the others, so every EAGAIN mark is cleared.
    for (auto& other : inputs_) other->EAgain = false;
    if (settings_.DumpPackets)
      av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, packet_, settings_.DumpHex, file.Context->streams[packet_->stream_index]);

    const int istIndex = file.FirstStream + packet_->stream_index;
    if (packet_->stream_index >= file.StreamCount) {  // a stream that turned up after probing
      av_packet_unref(packet_);
      continue;
    }
    TInputStream& ist = *inputStreams_[istIndex];
    // Streams that are discarded or feed no output are dropped, unless they are needed for burning
    // in.
    if (ist.Discarded || (ist.Unused && !ist.BurnIn)) {
      av_packet_unref(packet_);
      continue;
    }
    FixTimestamps(file, ist, packet_);

    const int64_t when = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    // The packet time is its pts, or its dts when pts is missing, converted to microseconds. For
    // example, with a start of 10 s and a recording time of 5 s, packets from 15 s on are dropped,
    // and the stream is marked so that ChooseInput leaves it.
    if (settings_.RecordingTime != INT64_MAX && when != AV_NOPTS_VALUE &&
        av_rescale_q(when, ist.Stream->time_base, AV_TIME_BASE_Q) >= settings_.RecordingTime + settings_.StartTime) {
      ist.PastRecordingTime = true;
      av_packet_unref(packet_);
      continue;
    }

    lastFileIndex_ = fileIndex;
    const int streamIndex = packet_->stream_index;
    // A failed packet is logged and skipped, unless ExitOnError turns it into the task's error.
    if (!ProcessPacket(istIndex, packet_)) {
      const std::string message = FormatText("Error while decoding stream #%d.%d (%s)", fileIndex, streamIndex,
                                             StreamKindName(ist.Stream->codecpar->codec_type));
      av_packet_unref(packet_);
      if (settings_.ExitOnError) throw FFmpegException(message);
      if (settings_.Verbose >= 0) Log(llVerbose, message);
      continue;
    }
    av_packet_unref(packet_);
    const int64_t now = av_gettime();
    // Reports come at most once per ProgressInterval microseconds and only after a packet was
    // processed.
    if (now - lastReport_ > ProgressInterval) {
      lastReport_ = now;
      Report(false, fileIndex);
    }
  }

  // The end of the run goes on after a stop, so that the file is complete
  // up to the point reached.
  unregister.Now();
  // The ending order matters. Decoders are flushed so that their last frames reach the encoders,
  // workers are stopped before the encoders are flushed on this thread, and trailers are written
  // after the last packets.
  FlushDecoders(-1);
  StopEncoderWorkers();
  FlushEncoders();
  WriteTrailers();
  Report(true, -1);
  // A run counts as finished only when it was not stopped.
  finished_ = !stopRequested_;
}

// An audio stream coded on a worker is not looked at here: its frame count
// and output time belong to the worker (see EncoderWorkerFits).
int TCustomFFmpeg::ChooseInput() {
  // Once any output stream reaches its frame limit, no input is chosen. Transcode then ends the
  // loop, unless an input is waiting on EAGAIN.
  for (const auto& ost : outputStreams_) {
    const int limit = ost->Type == AVMEDIA_TYPE_VIDEO   ? settings_.MaxVideoFrames
                      : ost->Type == AVMEDIA_TYPE_AUDIO ? settings_.MaxAudioFrames
                      : ost->Type == AVMEDIA_TYPE_DATA  ? settings_.MaxDataFrames
                                                        : INT_MAX;
    if (limit != INT_MAX && ost->FrameNumber >= limit) return -1;
  }
  // In join mode, only the current input may be read.
  if (joinMode_) {
    const TInputFile& file = *inputs_[joinInput_];
    return file.Eof || file.EAgain ? -1 : joinInput_;
  }
  int chosen = -1;
  double best = 1e100;
  for (const auto& ost : outputStreams_) {
    const TInputStream& ist = *inputStreams_[ost->SourceIndex];
    const TInputFile& file = *inputs_[ist.FileIndex];
    if (ist.PastRecordingTime || file.EAgain || file.Eof) continue;
    // One input needs no choosing between times.
    if (inputs_.size() == 1) return ist.FileIndex;
    // NextDts and Pts are in microseconds, so this time is in seconds.
    const double inputTime = (ist.NextDts != AV_NOPTS_VALUE ? ist.NextDts : ist.Pts) / 1000000.0;
    // The input behind the output that lags furthest is read next, which keeps the outputs level.
    // InputSync compares input times instead of output times.
    const double time = settings_.InputSync ? inputTime : OutputTime(*ost);
    if (time < best) {
      best = time;
      chosen = ist.FileIndex;
    }
  }
  return chosen;
}

void TCustomFFmpeg::FixTimestamps(TInputFile& file, TInputStream& ist, AVPacket* packet) {
  const AVRational tb = ist.Stream->time_base;
  // TsOffset is kept in microseconds and converted to this stream's time base before it is added.
  const int64_t offset = av_rescale_q(file.TsOffset, AV_TIME_BASE_Q, tb);
  if (packet->dts != AV_NOPTS_VALUE) packet->dts += offset;
  if (packet->pts != AV_NOPTS_VALUE) packet->pts += offset;
  // A TsScale of 0 means no scaling.
  if (ist.TsScale) {
    if (packet->pts != AV_NOPTS_VALUE) packet->pts = static_cast<int64_t>(packet->pts * ist.TsScale);
    if (packet->dts != AV_NOPTS_VALUE) packet->dts = static_cast<int64_t>(packet->dts * ist.TsScale);
  }
  // Discontinuities are corrected only for formats flagged AVFMT_TS_DISCONT, and never when CopyTs
  // keeps timestamps as read.
  if ((file.Context->iformat->flags & AVFMT_TS_DISCONT) && ist.NextDts != AV_NOPTS_VALUE &&
      packet->dts != AV_NOPTS_VALUE && !settings_.CopyTs) {
    const int64_t dts = av_rescale_q(packet->dts, tb, AV_TIME_BASE_Q);
    const int64_t delta = dts - ist.NextDts;
    // A jump larger than DtsDeltaThreshold seconds, or a step back before the last pts, is folded
    // into the file offset. For example, with a threshold of 10, an expected 100 s and a packet at
    // 5 s, delta is -95 s, the offset grows by 95 s, and the packet lands at 100 s.
    if (std::llabs(delta) > settings_.DtsDeltaThreshold * AV_TIME_BASE || dts + 1 < ist.Pts) {
      file.TsOffset -= delta;
      const int64_t shift = av_rescale_q(delta, AV_TIME_BASE_Q, tb);
      packet->dts -= shift;
      if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
      if (settings_.Verbose > 2)
        LogFormat(llVerbose, "timestamp discontinuity %" PRId64 ", new offset= %" PRId64, delta, file.TsOffset);
    }
  }
}

// The joined input ended: its decoders are flushed and closed, and the
// output streams go on with the next input's streams, whose timestamps
// continue where the output stands.
bool TCustomFFmpeg::StartNextJoinedInput() {
  // Only the ended input's decoders are flushed. Their Flushed marks keep the final FlushDecoders
  // from flushing them again.
  FlushDecoders(joinInput_);
  // The output times below are the workers' until they are idle.
  DrainEncoderWorkers();
  {
    std::lock_guard<std::mutex> guard(CodecListLock());
    // Decoders are freed under the codec list lock, as in CloseCodecs.
    for (auto& ist : inputStreams_)
      if (ist->FileIndex == joinInput_) avcodec_free_context(&ist->Decoder);
  }
  inputs_[joinInput_]->Overlay.reset();
  // After the last input there is nothing to switch to. Its decoders are already freed here.
  if (joinInput_ + 1 >= static_cast<int>(inputs_.size())) return false;
  double longest = 0;
  // The next input is shifted by the longest output time. For example, outputs at 12.5 s and 12.48
  // s add 12,500,000 µs to its offset.
  for (const auto& ost : outputStreams_) longest = std::max(longest, OutputTime(*ost));
  ++joinInput_;
  inputs_[joinInput_]->TsOffset += std::llround(longest * 1000000);
  for (auto& ost : outputStreams_) {
    const int source = PairStream(*ost, joinInput_);
    if (source < 0) continue;  // this input lacks the kind: the stream pauses
    ost->SourceIndex = source;
    ost->SyncIndex = source;
    inputStreams_[source]->Unused = false;
  }
  OpenDecoders();
  return true;
}

void TCustomFFmpeg::FlushDecoders(int fileIndex) {
  for (size_t i = 0; i < inputStreams_.size(); ++i) {
    TInputStream& ist = *inputStreams_[i];
    if (!ist.Decoder || ist.Flushed || (fileIndex >= 0 && ist.FileIndex != fileIndex)) continue;
    // A null packet makes ProcessPacket drain the decoder. The Flushed flag stops a second drain.
    ProcessPacket(static_cast<int>(i), nullptr);
    ist.Flushed = true;
  }
}

void TCustomFFmpeg::FlushEncoders() {
  for (auto& ostPtr : outputStreams_) {
    TOutputStream& ost = *ostPtr;
    // Copied streams, subtitle streams and encoders that were never opened have nothing buffered.
    if (ost.StreamCopy || !ost.EncoderOpened || ost.Type == AVMEDIA_TYPE_SUBTITLE) continue;
    if (ost.Type == AVMEDIA_TYPE_VIDEO) {
      // The graph is flushed first, so its buffered frames are encoded before the encoder receives
      // the null frame that starts draining.
      if (ost.Graph) FilterVideo(ost, nullptr, true);
      avcodec_send_frame(ost.Encoder, nullptr);
      DrainEncoder(ost, "Video encoding failed");
    } else {
      // The final call sends whatever samples remain in the FIFO, even if fewer than a full frame.
      EncodeAudioFifo(ost, true);
      avcodec_send_frame(ost.Encoder, nullptr);
      DrainEncoder(ost, "Audio encoding failed");
    }
  }
}

void TCustomFFmpeg::WriteTrailers() {
  for (auto& file : outputs_) {
    if (!file->HeaderWritten) continue;
    // HeaderWritten is cleared before the trailer call, so Cleanup does not write a trailer a
    // second time even if this call fails.
    file->HeaderWritten = false;
    const int result = av_write_trailer(file->Context);
    if (result < 0) throw FFmpegException(::ErrorText(file->FileName, result));
  }
}

void TCustomFFmpeg::CloseCodecs() {
  std::lock_guard<std::mutex> guard(CodecListLock());
  for (auto& ost : outputStreams_) {
    avcodec_free_context(&ost->Encoder);
    ost->EncoderOpened = false;
  }
  for (auto& ist : inputStreams_) avcodec_free_context(&ist->Decoder);
}

void TCustomFFmpeg::Cleanup() {
  // The workers go first: their jobs use the codecs freed below. What they
  // still held is dropped, as after any error.
  videoWorker_.reset();
  audioWorker_.reset();
  audioProduced_ = nullptr;
  // A run that broke off still ends its files, as far as they go.
  for (auto& file : outputs_) {
    if (!file->HeaderWritten) continue;
    file->HeaderWritten = false;
    // Trailer errors are ignored here. An error from Transcode has already been recorded.
    av_write_trailer(file->Context);
  }
  CloseCodecs();
  for (auto& ost : outputStreams_) {
    ost->Graph.reset();
    sws_freeContext(ost->Scaler);
    ost->Scaler = nullptr;
    av_frame_free(&ost->Scaled);
    swr_free(&ost->Resampler);
    if (ost->Fifo) av_audio_fifo_free(ost->Fifo);
    ost->Fifo = nullptr;
    for (AVBSFContext*& bsf : ost->BitstreamFilters) av_bsf_free(&bsf);
    ost->BitstreamFilters.clear();
    if (ost->PassLog) fclose(ost->PassLog);
    ost->PassLog = nullptr;
  }
  for (auto& ist : inputStreams_) ist->Deinterlacer.reset();
  {
    TPreviewLockGuard guard;
    previewer_.reset();
  }
  for (auto& file : outputs_) {
    const int result = CloseMediaOutput(file->Context);
    // Close errors become the task's error only when Run ran the task.
    if (result < 0 && ran_) SetError(::ErrorText(file->FileName, result));
    // A file this task created but never wrote into goes again.
    if (file->CreatedFile && !file->HeaderEverWritten) {
      std::error_code ignored;
      std::filesystem::remove(PlainFileName(file->FileName), ignored);
    }
    avformat_free_context(file->Context);
    file->Context = nullptr;
  }
  // InputsClosing runs before the inputs close, letting subclasses detach what still refers to
  // them.
  InputsClosing();
  for (auto& file : inputs_) {
    file->Overlay.reset();
    CloseMediaInput(&file->Context);
  }
  // Clearing the lists leaves the task empty, ready to be set up again.
  outputStreams_.clear();
  inputStreams_.clear();
  outputs_.clear();
  inputs_.clear();
  if (vstats_) fclose(vstats_);
  vstats_ = nullptr;
  // av_packet_free and av_frame_free set the pointers to null, so calling Cleanup again frees
  // nothing twice.
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  av_frame_free(&filtered_);
}
