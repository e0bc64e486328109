/*
 * One mutex for the whole process, created on first call.
 */
#include "engine/CodecListLock.h"

std::mutex& CodecListLock() {
  static std::mutex lock;
  return lock;
}
