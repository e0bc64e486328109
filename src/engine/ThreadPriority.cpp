/*
 * Sets the calling thread's nice value from its priority through its kernel thread id; tpHigher,
 * for example, gives -5, and normal changes nothing.
 */
#include "engine/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Nice values per priority (lower runs first).
const int NICE_VALUES[] = {19, 10, 5, 0, -5, -10, -15};

}  // namespace

void ApplyThreadPriority(TThreadPriority priority) {
  if (priority == tpNormal) return;
  const auto thread = static_cast<id_t>(syscall(SYS_gettid));
  setpriority(PRIO_PROCESS, thread, NICE_VALUES[priority]);
}
