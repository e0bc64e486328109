/*
 * Starts detached threads for a task: one that applies a priority and runs the task, and one that
 * ends a task that never ran.
 */
#include "engine/ConvertThread.h"

#include <thread>

#include "engine/CustomFFmpeg.h"

namespace FFmpeg {

void TConvertThread::Start(TCustomFFmpeg& task, TThreadPriority priority) {
  // Marked on the caller's thread before the thread exists. The task is captured by reference and
  // must outlive the thread.
  task.MarkStarting();
  std::thread([&task, priority] {
    ApplyThreadPriority(priority);
    task.Run();
  }).detach();
}

void TDoTerminateThread::Start(TCustomFFmpeg& task) {
  task.MarkStarting();
  std::thread([&task] { task.EndWithoutRun(); }).detach();
}

}  // namespace FFmpeg
