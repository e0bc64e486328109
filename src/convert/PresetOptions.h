#pragma once
// Turns a preset of the format catalogue into the output options of a
// conversion task. Fields a preset does not name keep their reset values, so
// the container's defaults and the source's size, rate and channels apply.
#include <cstddef>

#include "app/GlobalVars.h"
#include "engine/TaskOptions.h"

// The preset at presetIndex of the format; sourceCount inputs go into the
// task, joined one after another when there is more than one. An unknown
// class sets nothing but Join, an unknown format nothing beyond what its class
// sets (audio switches video off); a preset index outside the list sets only
// what the format sets before it looks at the index.
TOutputOptions BuildOutputOptions(int formatClass, int formatNumber, int presetIndex, std::size_t sourceCount);
// The same for the active preset of the choice state.
TOutputOptions BuildOutputOptions(const TGlobalVars& vars, std::size_t sourceCount);
