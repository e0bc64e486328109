#pragma once
// The window that shows a task's converted pictures while it runs. The GUI
// provides it through the encoder's PreviewerFactory; the transcode loop
// makes one per task on first use and frees it when previews are switched
// off or the task ends.
#include <cstdint>
#include <functional>
#include <memory>

class TBitmap;

class TPreviewer {
 public:
  virtual ~TPreviewer() = default;
  // Called on the task's worker thread; the previewer does its window work
  // on the main thread while the worker waits. False once the user has
  // closed the window: the task then stops previewing.
  virtual bool Show(const TBitmap& bitmap, int frameNumber, int64_t pts) = 0;
};

using TPreviewerFactory = std::function<std::unique_ptr<TPreviewer>()>;
