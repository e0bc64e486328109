#pragma once
// The encoder's tasks, owned, in list order (index = task index).
#include <memory>
#include <mutex>
#include <vector>

#include "engine/FFmpegTask.h"

class TFFmpegList {
 public:
  int Add(std::unique_ptr<TFFmpeg> task);
  void Clear();
  void Delete(int index);
  // nullptr for an index out of range.
  TFFmpeg* Get(int index) const;
  // -1 when the task is not in the list.
  int IndexOf(const TCustomFFmpeg* task) const;
  int Count() const;
  // Holds or releases the loop of every task running on a thread.
  void SuspendAll();
  void ResumeAll();
  void SetPreviewFlags(int flags);

 private:
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<TFFmpeg>> tasks_;
};
