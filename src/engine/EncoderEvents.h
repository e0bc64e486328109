#pragma once
// The records the encoder hands to its progress and terminate events.
#include <cstdint>
#include <string>

struct TProgressInfo {
  int TaskIndex = 0;
  int FileIndex = 0;  // input whose packet came last; -1 in a task's final report
  int FrameNumber = 0;
  int FPS = 0;
  float Quality = 0;   // quantizer / 118; -1 for a copied stream
  float BitRate = 0;   // kbit/s
  int64_t TotalSize = 0;        // bytes of the first output so far
  int64_t CurrentDuration = 0;  // microseconds of output so far
  int64_t TotalDuration = -1;   // expected microseconds; -1 unknown
};
using PProgressInfo = TProgressInfo*;

struct TTerminateInfo {
  int TaskIndex = 0;  // -1: the final event after all tasks
  bool Finished = false;
  bool Exception = false;
  std::string ExceptionMsg;
};

class TBitmap;

// A picture handed to a video hook as a bitmap. Update (True on entry):
// the bitmap goes back into the picture after the handler; StopHook (False
// on entry): the hook is detached for the rest of the task.
struct THookInfo {
  int TaskIndex = 0;
  TBitmap* Bitmap = nullptr;
  int FrameNumber = 0;
  int64_t PTS = 0;
  bool Update = true;
  bool StopHook = false;
};
using PHookInfo = THookInfo*;

// A picture of a running task for the preview-bitmap event; the bitmap is
// the task's.
struct TPreviewInfo {
  int TaskIndex = 0;
  TBitmap* Bitmap = nullptr;
  int FrameNumber = 0;
  int64_t PTS = 0;
};
