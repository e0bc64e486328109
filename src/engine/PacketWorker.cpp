/*
 * Runs packet-making jobs on one worker thread while the owner keeps at most depth_ of them
 * queued; lock_ guards all shared state and changed_ signals every change. Submit first takes the
 * oldest entries out when the queue is full, then appends; Loop picks entries in order through
 * started_, runs each job unlocked and stores its packets. TakeOldest returns those packets, or
 * after a failure frees them and throws. Finish drains the queue, and the destructor stops the
 * loop and frees packets nobody took.
 */
#include "engine/PacketWorker.h"

#include <chrono>
#include <exception>

#include "engine/FFmpegException.h"
#include "media/MainThread.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace {

// av_packet_free nulls each pointer; clearing afterwards keeps a packet from being freed twice.
void FreePackets(std::vector<AVPacket*>& packets) {
  for (AVPacket*& packet : packets) av_packet_free(&packet);
  packets.clear();
}

}  // namespace

// A depth of 0 becomes 1, so Submit can always admit a job; thread_ is the last member, so all
// others exist before Loop runs.
TPacketWorker::TPacketWorker(size_t depth) : depth_(depth > 0 ? depth : 1), thread_([this] { Loop(); }) {}

template <typename TReady>
void TPacketWorker::Wait(std::unique_lock<std::mutex>& lock, TReady ready) {
  if (!MainThread().IsMainThread()) {
    changed_.wait(lock, ready);
    return;
  }
  // On the main thread: drop the lock to run pending work, then wait at most 5 ms so new work is
  // served even without a notify.
  while (!ready()) {
    lock.unlock();
    MainThread().ProcessPending();
    lock.lock();
    changed_.wait_for(lock, std::chrono::milliseconds(5), ready);
  }
}

TPacketWorker::~TPacketWorker() {
  {
    std::unique_lock<std::mutex> lock(lock_);
    closing_ = true;
    changed_.notify_all();
    // A running job finishes first; entries not yet started never run.
    Wait(lock, [this] { return stopped_; });
  }
  thread_.join();
  for (TEntry& entry : entries_) FreePackets(entry.Produced);
}

void TPacketWorker::Loop() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    // closing_ is checked first, so entries still queued are dropped.
    changed_.wait(lock, [this] { return closing_ || started_ < entries_.size(); });
    if (closing_) {
      stopped_ = true;
      changed_.notify_all();
      return;
    }
    TEntry& entry = entries_[started_++];
    // After a failure the rest only passes through: the owner ends the run.
    if (!failed_) {
      TJob job = std::move(entry.Job);
      std::vector<AVPacket*> produced;
      std::string error;
      lock.unlock();
      try {
        job(produced);
      } catch (const std::exception& e) {
        error = e.what();
        // Failure is detected by a non-empty text, so an empty message still counts.
        if (error.empty()) error = "Unknown error";
      } catch (...) {
        error = "Unknown error";
      }
      job = nullptr;  // what the job holds goes on this thread, before it counts as done
      lock.lock();
      // The deque only grows at its end and shrinks at its front, past
      // done entries: this entry is still in place.
      TEntry& same = entries_[started_ - 1];
      same.Produced = std::move(produced);
      // Only the first failure's text is kept.
      if (!error.empty() && !failed_) {
        failed_ = true;
        failure_ = error;
      }
    }
    // Set for skipped entries too, so TakeOldest waiting on them wakes; their Produced stays
    // empty.
    entries_[started_ - 1].Done = true;
    changed_.notify_all();
  }
}

void TPacketWorker::TakeOldest(std::unique_lock<std::mutex>& lock, std::vector<AVPacket*>& ready) {
  // Callers ensure entries_ is not empty. The front is done, hence started, so decrementing
  // started_ keeps it pointing past taken entries.
  Wait(lock, [this] { return entries_.front().Done; });
  TEntry& oldest = entries_.front();
  // Once any job failed, the next entry taken throws even if its own job succeeded.
  if (failed_) {
    FreePackets(oldest.Produced);
    entries_.pop_front();
    --started_;
    throw FFmpegException(failure_);
  }
  ready.insert(ready.end(), oldest.Produced.begin(), oldest.Produced.end());
  entries_.pop_front();
  --started_;
}

// On a failure nothing is handed back: what was taken goes with it.
void TPacketWorker::Submit(TJob job, std::vector<AVPacket*>& ready) {
  std::vector<AVPacket*> taken;
  try {
    std::unique_lock<std::mutex> lock(lock_);
    if (failed_) throw FFmpegException(failure_);
    while (entries_.size() >= depth_) TakeOldest(lock, taken);
    entries_.push_back(TEntry{std::move(job), {}, false});
  } catch (...) {
    FreePackets(taken);
    throw;
  }
  changed_.notify_all();
  ready.insert(ready.end(), taken.begin(), taken.end());
}

void TPacketWorker::Finish(std::vector<AVPacket*>& ready) {
  std::vector<AVPacket*> taken;
  try {
    std::unique_lock<std::mutex> lock(lock_);
    while (!entries_.empty()) TakeOldest(lock, taken);
    // Reports an earlier failure again even when the queue is already empty.
    if (failed_) throw FFmpegException(failure_);
  } catch (...) {
    FreePackets(taken);
    throw;
  }
  ready.insert(ready.end(), taken.begin(), taken.end());
}
