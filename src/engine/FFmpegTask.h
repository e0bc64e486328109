#pragma once
// One task of the encoder component: the engine state plus what the
// component keeps per input and output slot (a copy of the caller's option
// record, and a media probe per input).
#include <memory>
#include <vector>

#include "engine/CustomFFmpeg.h"
#include "engine/TaskOptions.h"
#include "media/FFDecode.h"

class TCustomEncoder;

class TFFmpeg : public TCustomFFmpeg {
 public:
  TFFmpeg(int maxFilesPerTask, TCustomEncoder* owner);
  ~TFFmpeg() override;

  TCustomEncoder* Owner() const { return owner_; }
  // The input slots: options and probes; the output slots: options.
  std::vector<TInputOptions> InputOptions;
  std::vector<std::unique_ptr<TFFDecoder>> Decoders;
  std::vector<TOutputOptions> OutputOptions;

  // The task has been handed to a thread (or run) by the encoder.
  bool Started = false;
  bool Threaded = false;

  // What copied streams must refuse, as the encoder set them.
  void SetHookFlags(bool audioHook, bool videoHook);

 protected:
  void InputsClosing() override;

 private:
  TCustomEncoder* owner_;
};
