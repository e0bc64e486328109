#pragma once
// Routes the plug-in's messages (libdvdread's among them) into the program's
// logger, so that none of them reaches the standard output.
#include <cstdint>

#include "media/FFLog.h"

// Plug-in level (0 error, 1 warning, 2 info, 3 debug) to the logger's level.
TLogLevel DvdLogLevel(int32_t level);
// The callback handed to the plug-in's DVDSetLogCallback.
void ForwardDvdLog(int32_t level, const char* message);
