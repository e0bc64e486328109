#pragma once
// The guard that keeps a task's watchdog registered for the calling thread
// around one blocking library call.
#include <cstdint>

#include "engine/CustomFFmpeg.h"

class TCustomFFmpeg::TWatchdog {
 public:
  explicit TWatchdog(TCustomFFmpeg& task);
  ~TWatchdog();
  TWatchdog(const TWatchdog&) = delete;
  TWatchdog& operator=(const TWatchdog&) = delete;

 private:
  TCustomFFmpeg& task_;
  uint32_t thread_;
};
