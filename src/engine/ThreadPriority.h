#pragma once
// Thread priorities as the components publish them, and applying one to the
// calling thread.
enum TThreadPriority {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical,
};

// Gives the calling thread the priority's scheduling weight; raising it
// above normal needs rights the process may lack, which is then ignored.
void ApplyThreadPriority(TThreadPriority priority);
