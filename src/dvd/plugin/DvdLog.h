#pragma once
// Routes libdvdread's messages and the plug-in's own ones to the program's
// log hook; without a hook they are dropped, never printed.
#include <dvdread/dvd_reader.h>

#include <cstdint>
#include <string>

// The logger to pass to every DVDOpen2 call.
const dvd_logger_cb* DvdLibraryLogger();

// Levels as the hook numbers them.
enum TDvdLogLevel : int32_t { dlError = 0, dlWarning = 1, dlInfo = 2, dlDebug = 3 };

void DvdLog(TDvdLogLevel level, const std::string& message);
