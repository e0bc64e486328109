#pragma once
// The lock all tasks share around their preview flags and while a preview
// picture or bitmap is made.
#include <mutex>

std::mutex& PreviewLock();

// Takes the preview lock; on the main thread it keeps serving synchronised
// calls while it waits, since a task holding the lock may be waiting for the
// main thread itself.
class TPreviewLockGuard {
 public:
  TPreviewLockGuard();
  ~TPreviewLockGuard();
  TPreviewLockGuard(const TPreviewLockGuard&) = delete;
  TPreviewLockGuard& operator=(const TPreviewLockGuard&) = delete;
};
