// The I/O watchdog: blocking opens give up after the time-out or when the
// task is stopped; the loop's reads and writes give up on a stop.
#include "engine/CustomFFmpeg.h"
#include "engine/FFmpegWatchdog.h"
#include "media/FFLog.h"
#include "media/Interrupt.h"

extern "C" {
#include <libavutil/time.h>
}

TCustomFFmpeg::TWatchdog::TWatchdog(TCustomFFmpeg& task) : task_(task), thread_(CurrentThreadId()) {
  task_.watchdogVerdict_ = 0;
  task_.watchdogStart_ = av_gettime();
  task_.watchdogActive_ = true;
  InterruptCB().Register(thread_, &task_, &TCustomFFmpeg::CheckWatchdog, &task_);
}

TCustomFFmpeg::TWatchdog::~TWatchdog() {
  InterruptCB().Unregister(thread_, &task_, &TCustomFFmpeg::CheckWatchdog);
  task_.watchdogActive_ = false;
  task_.watchdogStart_ = 0;
  // Logged here rather than in the check, which runs under the registry's lock.
  switch (task_.watchdogVerdict_.exchange(0)) {
    case 1: task_.Log(llInfo, "connecting/reading/writing timeout"); break;
    case 2: task_.Log(llInfo, "connecting/reading/writing canceled"); break;
    default: break;
  }
}

bool TCustomFFmpeg::CheckWatchdog(void* context, void*) {
  auto& task = *static_cast<TCustomFFmpeg*>(context);
  if (!task.watchdogActive_) return false;
  const int64_t start = task.watchdogStart_;
  if (start == 0 || task.stopRequested_) {
    task.watchdogVerdict_ = 2;
    return true;
  }
  if (task.IOTimeout > 0 && av_gettime() - start > int64_t{task.IOTimeout} * 1000) {
    task.watchdogVerdict_ = 1;
    return true;
  }
  return false;
}

bool TCustomFFmpeg::CheckStop(void* context, void*) { return static_cast<TCustomFFmpeg*>(context)->stopRequested_; }

void TCustomFFmpeg::CancelWatchdog() {
  if (watchdogActive_) watchdogStart_ = 0;
}
