#pragma once
// Frame hook libraries ("vhook"): shared libraries with the entry points
// Configure, Process and Release that see every decoded picture of an encoded
// video stream. A library is loaded once per process and stays loaded; each
// task keeps its own chain of configured hooks.
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

// The picture a hook's Process receives: four planes and their line sizes.
struct THookPicture {
  uint8_t* data[4];
  int linesize[4];
};

using TFrameHookConfigure = int (*)(void** context, int argc, char* argv[]);
using TFrameHookProcess = void (*)(void* context, THookPicture* picture, AVPixelFormat pixelFormat, int width,
                                   int height, int64_t pts);
using TFrameHookRelease = void (*)(void* context);

class TVideoHookChain {
 public:
  TVideoHookChain() = default;
  TVideoHookChain(const TVideoHookChain&) = delete;
  TVideoHookChain& operator=(const TVideoHookChain&) = delete;
  ~TVideoHookChain() { Clear(); }

  // Loads and configures the hook the option value names; false with error
  // set when it cannot ("Failed to add video hook function: " + library).
  bool Add(const std::string& value, std::string& error);
  bool Empty() const { return hooks_.empty(); }
  size_t Size() const { return hooks_.size(); }
  // Runs every hook's Process in chain order.
  void Process(THookPicture* picture, AVPixelFormat pixelFormat, int width, int height, int64_t pts) const;
  // Calls every Release and empties the chain.
  void Clear();

 private:
  struct THook {
    void* Context;
    TFrameHookProcess Process;
    TFrameHookRelease Release;
  };
  std::vector<THook> hooks_;
};
