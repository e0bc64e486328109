/*
 * Provides one process-wide mutex, created on first use, and a guard that takes it, polling every
 * millisecond on the main thread instead of blocking.
 */
#include "engine/PreviewLock.h"

#include <chrono>
#include <thread>

#include "media/MainThread.h"

std::mutex& PreviewLock() {
  static std::mutex lock;
  return lock;
}

TPreviewLockGuard::TPreviewLockGuard() {
  if (!MainThread().IsMainThread()) {
    PreviewLock().lock();
    return;
  }
  while (!PreviewLock().try_lock()) {
    MainThread().ProcessPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TPreviewLockGuard::~TPreviewLockGuard() { PreviewLock().unlock(); }
