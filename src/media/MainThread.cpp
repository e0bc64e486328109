/*
 * Provides the built-in main-thread dispatcher: a mutex-guarded task queue that the process's
 * first thread drains with ProcessPending, plus an atomic slot through which another dispatcher
 * can replace it. A worker's RunSync posts a wrapper and stays blocked on a future until the main
 * thread next pumps the queue.
 */
#include "media/MainThread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace {

// Captured during static initialisation, which runs on the process's first thread.
const std::thread::id gProcessThread = std::this_thread::get_id();

class TQueueMainThread final : public TMainThread {
 public:
  bool IsMainThread() const override { return std::this_thread::get_id() == gProcessThread; }

  void RunSync(TTask task) override {
    if (IsMainThread()) {
      task();
      return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // An exception thrown by the task is stored in the promise and rethrown by finished.get() in
    // the waiting worker.
    Post([task = std::move(task), done] {
      try {
        task();
        done->set_value();
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    });
    finished.get();
  }

  void Post(TTask task) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }

  void ProcessPending() override {
    for (;;) {
      TTask task;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        // The lock is released before each task runs, so a task may Post more work, and this same
        // loop runs that work before it returns.
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::deque<TTask> queue_;
};

TQueueMainThread& BuiltIn() {
  static TQueueMainThread queue;
  return queue;
}

std::atomic<TMainThread*> gInstalled{nullptr};

}  // namespace

TMainThread& MainThread() {
  TMainThread* installed = gInstalled.load();
  return installed ? *installed : BuiltIn();
}

void InstallMainThread(TMainThread* dispatcher) { gInstalled.store(dispatcher); }
