#pragma once
// The threads of the engine side: the worker that runs one task, and the
// short-lived thread that ends a task that never ran. Both free themselves;
// the task's done state tells when they are through.
#include "engine/ThreadPriority.h"

class TCustomFFmpeg;

namespace FFmpeg {

class TConvertThread {
 public:
  // Runs the task's body on a new thread with the given priority.
  static void Start(TCustomFFmpeg& task, TThreadPriority priority);
};

class TDoTerminateThread {
 public:
  // Ends the never-started task on a new thread (its terminate callback runs
  // there).
  static void Start(TCustomFFmpeg& task);
};

}  // namespace FFmpeg
