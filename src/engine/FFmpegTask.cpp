#include "engine/FFmpegTask.h"

TFFmpeg::TFFmpeg(int maxFilesPerTask, TCustomEncoder* owner) : TCustomFFmpeg(maxFilesPerTask), owner_(owner) {}

TFFmpeg::~TFFmpeg() {
  // The probes let go of the inputs before the engine closes them.
  InputsClosing();
}

void TFFmpeg::SetHookFlags(bool audioHook, bool videoHook) {
  audioHookSet_ = audioHook;
  videoHookSet_ = videoHook;
}

void TFFmpeg::InputsClosing() {
  for (auto& decoder : Decoders)
    if (decoder) decoder->Attach(nullptr);
}
