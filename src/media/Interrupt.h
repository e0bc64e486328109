#pragma once
// The interrupt registry: threads that may block inside the media libraries
// register a check routine; one library callback asks the calling thread's
// routine whether its blocking call should be abandoned.
#include <cstdint>
#include <mutex>
#include <vector>

// Answers true when the owner wants the current library call abandoned.
using TCheckInterrupt = bool (*)(void* context, void* owner);

class TInterruptCB {
 public:
  // Adds an entry unless one with the same thread, owner and routine exists.
  void Register(uint32_t threadId, void* owner, TCheckInterrupt check, void* context);
  // Removes the first entry with that thread, owner and routine.
  void Unregister(uint32_t threadId, void* owner, TCheckInterrupt check);
  // The answer of the first routine registered for the thread; false when none.
  // The routine runs under the registry's lock and must stay short.
  bool Check(uint32_t threadId);

 private:
  struct TEntry {
    uint32_t ThreadID;
    void* Owner;
    TCheckInterrupt CheckRoutine;
    void* Context;
  };

  // Recursive so that a check routine may unregister itself.
  std::recursive_mutex lock_;
  std::vector<TEntry> entries_;
};

// The registry of the process.
TInterruptCB& InterruptCB();

// For AVIOInterruptCB::callback (opaque unused): 1 when the calling thread's
// registered routine asks for an interrupt, else 0.
int InterruptDispatcher(void* opaque);
