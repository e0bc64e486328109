// The encoder worker threads of a run: when they are used, and how their
// packets reach the muxer on the loop's thread.
#include <climits>

#include "engine/CustomFFmpeg.h"
#include "engine/FFmpegException.h"
#include "engine/PacketWorker.h"
#include "engine/TaskTables.h"

namespace {

// Jobs in flight per worker. Video: a few pictures, enough to keep the
// encoder's own threads fed while the loop decodes (each holds a picture).
// Audio: about half a second of a DVD's audio frames.
constexpr size_t VideoWorkerDepth = 6;
constexpr size_t AudioWorkerDepth = 16;

}  // namespace

// The workers' packets reach the muxer at points fixed by the loop's own
// sequence, a few jobs late. What needs them at once stays on the loop's
// thread: audio frame limits counted as they are coded, several inputs read
// by their audio output times, a size limit checked between packets, and
// per-packet statistics and pass logs, read from the encoder as each packet
// leaves it.
bool TCustomFFmpeg::EncoderWorkerFits(AVMediaType type) const {
  bool encodes = false;
  for (const auto& ost : outputStreams_) {
    if (ost->Type != type || ost->StreamCopy || !ost->EncoderOpened) continue;
    if (ost->PassLog) return false;
    encodes = true;
  }
  if (!encodes || settings_.LimitFileSize > 0) return false;
  if (type == AVMEDIA_TYPE_VIDEO) return !vstats_;
  return type == AVMEDIA_TYPE_AUDIO && settings_.MaxAudioFrames == INT_MAX && (inputs_.size() == 1 || joinMode_);
}

void TCustomFFmpeg::StartEncoderWorkers() {
  if (EncoderWorkerFits(AVMEDIA_TYPE_VIDEO)) videoWorker_ = std::make_unique<TPacketWorker>(VideoWorkerDepth);
  if (EncoderWorkerFits(AVMEDIA_TYPE_AUDIO)) audioWorker_ = std::make_unique<TPacketWorker>(AudioWorkerDepth);
}

void TCustomFFmpeg::DrainEncoderWorkers() {
  for (TPacketWorker* worker : {videoWorker_.get(), audioWorker_.get()}) {
    if (!worker) continue;
    std::vector<AVPacket*> ready;
    worker->Finish(ready);
    WriteWorkerPackets(ready);
  }
}

void TCustomFFmpeg::StopEncoderWorkers() {
  DrainEncoderWorkers();
  videoWorker_.reset();
  audioWorker_.reset();
}

void TCustomFFmpeg::WriteWorkerPackets(std::vector<AVPacket*>& packets) {
  size_t next = 0;
  try {
    for (; next < packets.size(); ++next) {
      AVPacket*& packet = packets[next];
      auto* ost = static_cast<TOutputStream*>(packet->opaque);
      packet->opaque = nullptr;
      WriteEncodedPacket(*ost, packet);
      av_packet_free(&packet);
    }
  } catch (...) {
    for (; next < packets.size(); ++next) av_packet_free(&packets[next]);
    packets.clear();
    throw;
  }
  packets.clear();
}

void TCustomFFmpeg::ReceiveWorkerPackets(TOutputStream& ost, std::vector<AVPacket*>& produced, const char* failure) {
  for (;;) {
    AVPacket* packet = av_packet_alloc();
    if (!packet) throw FFmpegException("av_mallocz fail");
    const int result = avcodec_receive_packet(ost.Encoder, packet);
    if (result < 0) {
      av_packet_free(&packet);
      if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) throw FFmpegException(failure);
      return;
    }
    packet->opaque = &ost;
    produced.push_back(packet);
  }
}
