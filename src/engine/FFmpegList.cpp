/*
 * Keeps an owning, mutex-guarded list of tasks, where a task's index is its position and Delete
 * shifts the later indexes down by one. Clear swaps the tasks out and Delete moves one out into a
 * local declared before the guard, so the tasks are destroyed only after the mutex is released.
 * Get returns a raw pointer, while ownership stays with the list.
 */
#include "engine/FFmpegList.h"

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> task) {
  std::lock_guard<std::mutex> guard(lock_);
  tasks_.push_back(std::move(task));
  // Returns the new task's index, which is the last position.
  return static_cast<int>(tasks_.size()) - 1;
}

void TFFmpegList::Clear() {
  std::vector<std::unique_ptr<TFFmpeg>> gone;
  {
    std::lock_guard<std::mutex> guard(lock_);
    gone.swap(tasks_);
  }
}

void TFFmpegList::Delete(int index) {
  std::unique_ptr<TFFmpeg> gone;
  std::lock_guard<std::mutex> guard(lock_);
  if (index < 0 || index >= static_cast<int>(tasks_.size())) return;
  gone = std::move(tasks_[index]);
  tasks_.erase(tasks_.begin() + index);
}

TFFmpeg* TFFmpegList::Get(int index) const {
  std::lock_guard<std::mutex> guard(lock_);
  return index >= 0 && index < static_cast<int>(tasks_.size()) ? tasks_[index].get() : nullptr;
}

int TFFmpegList::IndexOf(const TCustomFFmpeg* task) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (size_t i = 0; i < tasks_.size(); ++i)
    if (tasks_[i].get() == task) return static_cast<int>(i);
  return -1;
}

int TFFmpegList::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(tasks_.size());
}

// Only tasks that run on a thread, have started, have not ended and are not already paused get
// paused. ResumeAll resumes every paused task, whoever paused it.
void TFFmpegList::SuspendAll() {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& task : tasks_)
    if (task->Threaded && task->Started && !task->Ended() && !task->Paused()) task->SetPaused(true);
}

void TFFmpegList::ResumeAll() {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& task : tasks_)
    if (task->Paused()) task->SetPaused(false);
}

void TFFmpegList::SetPreviewFlags(int flags) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& task : tasks_) task->SetPreviewFlags(flags);
}
