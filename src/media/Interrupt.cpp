/*
 * Keeps the process-wide list of interrupt checks, each keyed by thread, owner and routine and
 * guarded by one recursive mutex. Register and Unregister add and remove entries.
 * InterruptDispatcher, the callback handed to the media library, looks up the calling thread's
 * first entry through Check and turns its routine's answer into the 1 or 0 the library expects.
 */
#include "media/Interrupt.h"

#include <algorithm>

#include "media/FFLog.h"

namespace {

// Two entries match only when thread, owner and routine all agree; the context plays no part, so
// registering again with a new context keeps the old context.
bool SameEntry(uint32_t threadId, void* owner, TCheckInterrupt check, uint32_t otherThread, void* otherOwner,
               TCheckInterrupt otherCheck) {
  return threadId == otherThread && owner == otherOwner && check == otherCheck;
}

}  // namespace

void TInterruptCB::Register(uint32_t threadId, void* owner, TCheckInterrupt check, void* context) {
  std::lock_guard lock(lock_);
  bool known = std::any_of(entries_.begin(), entries_.end(), [&](const TEntry& entry) {
    return SameEntry(threadId, owner, check, entry.ThreadID, entry.Owner, entry.CheckRoutine);
  });
  if (!known) entries_.push_back({threadId, owner, check, context});
}

void TInterruptCB::Unregister(uint32_t threadId, void* owner, TCheckInterrupt check) {
  std::lock_guard lock(lock_);
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const TEntry& entry) {
    return SameEntry(threadId, owner, check, entry.ThreadID, entry.Owner, entry.CheckRoutine);
  });
  if (found != entries_.end()) entries_.erase(found);
}

bool TInterruptCB::Check(uint32_t threadId) {
  std::lock_guard lock(lock_);
  auto found = std::find_if(entries_.begin(), entries_.end(),
                            [&](const TEntry& entry) { return entry.ThreadID == threadId; });
  if (found == entries_.end()) return false;
  // Copied first: the routine may change the list.
  TEntry entry = *found;
  return entry.CheckRoutine && entry.CheckRoutine(entry.Context, entry.Owner);
}

TInterruptCB& InterruptCB() {
  // Never destroyed: library threads may still ask while the process exits.
  static TInterruptCB* registry = new TInterruptCB;
  return *registry;
}

int InterruptDispatcher(void*) { return InterruptCB().Check(CurrentThreadId()) ? 1 : 0; }
