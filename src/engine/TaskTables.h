#pragma once
// The input and output tables of a task.
#include <cstdint>
#include <string>

#include "media/MediaOpen.h"

extern "C" {
#include <libavformat/avformat.h>
}

struct TInputFile {
  AVFormatContext* Context = nullptr;
  std::string FileName;
  int64_t TsOffset = 0;  // microseconds
  TInputProperties Properties;
};

struct TOutputFile {
  AVFormatContext* Context = nullptr;
  std::string FileName;
};
