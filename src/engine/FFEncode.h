#pragma once
// The encoder component: a list of conversion tasks, each an engine object
// with its inputs and outputs, run one after another or side by side on
// worker threads, with progress and termination events.
//
// Typical use: ClearTasks; AddTask with the first input; AddInputFile for
// further inputs; SetOutputFile with the output record; StartTask.
// OnProgress is delivered on the main thread (when TriggerEventInMainThread
// is set) while the worker waits; in threaded runs OnTerminate arrives on a
// short-lived thread of its own, once per task and once more with task
// index -1 after the last one.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "engine/EncoderEvents.h"
#include "engine/FFBaseComponent.h"
#include "engine/FFmpegList.h"
#include "engine/Previewer.h"
#include "engine/TaskOptions.h"
#include "engine/ThreadPriority.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

using TAudioHookEvent = std::function<void(void* Sender, int ATaskIndex, int64_t APTS, uint8_t* ASample, int ASize,
                                           int ASampleRate, int AChannels, AVSampleFormat ASampleFormat)>;
using TBeforeFindStreamInfoEvent = std::function<void(void* Sender, void* AFormatContext)>;
using TProgressEvent = std::function<void(void* Sender, PProgressInfo AProgressInfo)>;
using TTerminateEvent = std::function<void(void* Sender, const TTerminateInfo ATerminateInfo)>;
using TVideoHookEvent = std::function<void(void* Sender, PHookInfo AHookInfo)>;
using TPreviewBitmapEvent = std::function<void(void* Sender, TPreviewInfo APreviewInfo)>;

class TCustomEncoder : public TFFBaseComponent {
 public:
  TCustomEncoder();
  ~TCustomEncoder() override;
  TCustomEncoder(const TCustomEncoder&) = delete;
  TCustomEncoder& operator=(const TCustomEncoder&) = delete;

  TProgressEvent OnProgress;
  TTerminateEvent OnTerminate;
  TVideoHookEvent OnVideoInputHook;
  TVideoHookEvent OnVideoOutputHook;
  TPreviewBitmapEvent OnPreviewBitmap;

  // Called by the tasks, on their own thread. Each finds the task's index
  // in the list and fills its event buffer.
  virtual void DoVideoInputHook(TCustomFFmpeg* task, THookInfo& info);
  virtual void DoVideoOutputHook(TCustomFFmpeg* task, THookInfo& info);
  virtual void DoPreviewBitmap(TCustomFFmpeg* task, const TPreviewInfo& info);
  virtual void DoProgress(TCustomFFmpeg* task, const TProgressInfo& values);
  virtual void DoTerminate(TCustomFFmpeg* task);

 protected:
  TFFmpegList tasks_;
  // One lock per event buffer; the encoder enters each once before it goes
  // so that a handler still running finishes first.
  std::mutex audioHookLock_;
  std::mutex previewLock_;
  std::mutex progressLock_;
  std::mutex terminateLock_;
  std::mutex videoHookLock_;
  TProgressInfo progressInfo_;
  TTerminateInfo terminateInfo_;
  TPreviewInfo previewInfo_;
  THookInfo hookInfo_;

  // run state
  std::atomic<bool> working_{false};
  std::atomic<bool> allDone_{false};
  std::atomic<bool> threaded_{false};
  std::atomic<bool> paused_{false};
  std::atomic<int> remaining_{0};
  int nextIndex_ = 0;
  int finishedCount_ = 0;
  int threadCount_ = 0;
  // Task events handed to event threads whose handler has not returned yet.
  std::atomic<int> pendingTaskEvents_{0};
  std::mutex startLock_;  // guards remaining_, nextIndex_ and the tasks' Started

  // Event threads still on their way (the encoder waits for them when it goes).
  std::mutex eventThreadsLock_;
  std::condition_variable eventThreadsDone_;
  int eventThreads_ = 0;

  void StartNextTask();
  void RaiseFinalEvent();
  void DeliverTerminate(const TTerminateInfo& info, bool isFinal);
  void WaitForEventThreads();

  // Set by TFFEncoder.
  bool triggerEventInMainThread_ = true;
  int64_t progressInterval_ = 500000;  // microseconds
  TThreadPriority threadPriority_ = tpNormal;
};

class TFFEncoder : public TCustomEncoder {
 public:
  TFFEncoder();
  ~TFFEncoder() override;

  // The media libraries.
  bool LibrariesLoaded() const;
  bool LoadLibraries(const std::string& folder);

  // The task list. The operations raise FFmpegException with "Cannot %s
  // while working." while a run is active (until ClearTasks after it).
  void ClearTasks();
  int AddTask(const std::string& fileName, const TInputOptions* options = nullptr);
  bool AddInputFile(int taskIndex, const std::string& fileName, const TInputOptions* options = nullptr);
  bool SetOutputFile(int taskIndex, const std::string& fileName, const TOutputOptions* options = nullptr);
  void RemoveTask(int taskIndex);
  int TaskCount() const { return tasks_.Count(); }
  // threadCount 0: every task runs to its end, in order, before the call
  // returns; n > 0: up to n tasks run at once on worker threads.
  void StartTask(int threadCount);
  void Pause();
  void Resume();
  void Stop(bool waitForStop);

  bool Working() const { return working_; }
  bool AllDone() const { return allDone_; }

  // Published properties.
  bool Preview() const { return preview_; }
  void SetPreview(bool value);
  bool PreviewBitmap() const { return previewBitmap_; }
  void SetPreviewBitmap(bool value);
  int ProgressInterval() const { return progressIntervalMs_; }
  // Values of 100 or less are stored as 100.
  void SetProgressInterval(int milliseconds);
  TThreadPriority ThreadPriority() const { return threadPriority_; }
  void SetThreadPriority(TThreadPriority priority) { threadPriority_ = priority; }
  bool TriggerEventInMainThread() const { return triggerEventInMainThread_; }
  void SetTriggerEventInMainThread(bool value) { triggerEventInMainThread_ = value; }

  TAudioHookEvent OnAudioHook;
  TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;
  // Makes the preview window of a task when Preview is on (the GUI's).
  TPreviewerFactory PreviewerFactory;

  // What every new task receives.
  int MaxFilesPerTask = 20;
  bool StrictOptions = true;
  int IOTimeout = 10000;  // milliseconds
  int LogVerbosity = 1;
  // An existing output file is refused unless this is set.
  bool OverwriteOutput = false;

 private:
  void CheckNotWorking(const char* operation) const;
  std::unique_ptr<TFFmpeg> NewTask();
  bool OpenInputSlot(TFFmpeg& task, const std::string& fileName, const TInputOptions* options);
  int PreviewFlags() const { return (preview_ ? 1 : 0) | (previewBitmap_ ? 2 : 0); }
  void DoAudioHook(TCustomFFmpeg* task, int64_t pts, uint8_t* samples, int size, int sampleRate, int channels,
                   AVSampleFormat format);

  bool preview_ = false;
  bool previewBitmap_ = false;
  int progressIntervalMs_ = 500;
};
