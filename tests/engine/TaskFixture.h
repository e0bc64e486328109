#pragma once
// A task set up the way the encoder component sets one up: inputs opened,
// the output record applied, the output opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/CustomFFmpeg.h"
#include "engine/FFmpegException.h"

// Opens the inputs and the output; false with the reason in error.
inline bool SetUpTask(TCustomFFmpeg& task, const std::vector<std::string>& inputs, const std::string& output,
                      const TOutputOptions& options, std::string& error) {
  try {
    for (const auto& input : inputs) {
      if (!task.OpenInput(input)) {
        error = task.LastError();
        return false;
      }
    }
    TStreamDefaults defaults = task.ApplyOutputOptions(options);
    if (task.OpenOutput(output, options.Join) < 0) {
      error = task.LastError();
      return false;
    }
    task.ApplyStreamOptions(options, defaults);
  } catch (const FFmpegException& exception) {
    error = exception.what();
    return false;
  }
  return true;
}
