#pragma once
// A thread of its own for work that turns into coded packets (an audio
// encoder with its resampler): jobs run one after another in the order given,
// and their packets come back to the owner in that order.
//
// At most `depth` jobs are in flight. A new job first waits for the one
// `depth` places before it and hands back that job's packets (and those of
// any earlier one), so the owner receives packets at the same points of its
// own sequence in every run, whatever the threads' timing: the output does
// not depend on it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVPacket;

class TPacketWorker {
 public:
  // A job appends the packets it makes; it reports failure by throwing.
  using TJob = std::function<void(std::vector<AVPacket*>& produced)>;

  explicit TPacketWorker(size_t depth);
  // Lets a running job end, drops the others and frees what they made.
  ~TPacketWorker();
  TPacketWorker(const TPacketWorker&) = delete;
  TPacketWorker& operator=(const TPacketWorker&) = delete;

  // Queues the job; ready receives (appended, the caller owns them) the
  // packets of the jobs that left the queue to make room. A failed job
  // raises FFmpegException with its message here or in Finish.
  void Submit(TJob job, std::vector<AVPacket*>& ready);
  // Waits for every queued job; ready receives their packets in order.
  void Finish(std::vector<AVPacket*>& ready);

 private:
  struct TEntry {
    TJob Job;
    std::vector<AVPacket*> Produced;
    bool Done = false;
  };

  void Loop();
  // Waits until ready() holds; the lock is held. On the main thread it keeps
  // running what other threads hand it meanwhile: a job may wait for that
  // (a log line delivered there).
  template <typename TReady>
  void Wait(std::unique_lock<std::mutex>& lock, TReady ready);
  // Waits for the oldest entry and moves its packets out; the lock is held.
  void TakeOldest(std::unique_lock<std::mutex>& lock, std::vector<AVPacket*>& ready);

  const size_t depth_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<TEntry> entries_;  // oldest first
  size_t started_ = 0;          // entries the thread has taken
  bool closing_ = false;
  bool stopped_ = false;        // the thread left its loop
  bool failed_ = false;
  std::string failure_;
  std::thread thread_;
};
