/*
 * Runs a list of encoding tasks, either one after another on the caller's thread or several at
 * once on worker threads, and passes each task's callbacks to the application's handlers with the
 * task's index filled in. AddTask creates a task and opens its first input, AddInputFile and
 * SetOutputFile add to it, and StartTask launches up to threadCount tasks. Each task's end calls
 * DoTerminate, which reports it and, in threaded runs, starts the next task. Once nothing is left
 * to start and every task has reported, a final terminate event with TaskIndex -1 follows.
 * Terminate events may run on detached threads counted under eventThreadsLock_, which the
 * destructor and ClearTasks wait for.
 */
#include "engine/FFEncode.h"

#include <chrono>
#include <thread>

#include "engine/ConvertThread.h"
#include "engine/EngineText.h"
#include "engine/FFmpegException.h"
#include "media/FFLoad.h"
#include "media/FFLog.h"
#include "media/MainThread.h"

namespace FFEncode {

// Calls the application's OnTerminate on a thread of its own, so that the
// worker that ended goes on at once. The final event first waits until the
// last task's event has returned.
class TDoTerminateThread {
 public:
  // The count is raised before the thread exists, so a waiter that reads zero cannot miss a thread
  // about to start; the thread lowers it and wakes waiters only after deliver returns.
  static void Start(std::function<void()> deliver, std::mutex& lock, std::condition_variable& done, int& count) {
    {
      std::lock_guard<std::mutex> guard(lock);
      ++count;
    }
    // lock, done and count are captured by reference, so they must outlive every detached thread;
    // WaitForEventThreads ensures this for the encoder's own members.
    std::thread([deliver = std::move(deliver), &lock, &done, &count] {
      deliver();
      std::lock_guard<std::mutex> guard(lock);
      --count;
      done.notify_all();
    }).detach();
  }
};

}  // namespace FFEncode

// ---------------------------------------------------------------------------
// TCustomEncoder

TCustomEncoder::TCustomEncoder() = default;

TCustomEncoder::~TCustomEncoder() {
  WaitForEventThreads();
  // Taking and releasing each event lock waits out any handler still inside one, so no delivery is
  // touching members that are about to be destroyed.
  for (std::mutex* lock : {&audioHookLock_, &previewLock_, &progressLock_, &terminateLock_, &videoHookLock_}) {
    lock->lock();
    lock->unlock();
  }
}

void TCustomEncoder::WaitForEventThreads() {
  std::unique_lock<std::mutex> lock(eventThreadsLock_);
  while (eventThreads_ > 0) {
    if (MainThread().IsMainThread()) {
      // A handler may be waiting for the main thread.
      lock.unlock();
      MainThread().ProcessPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      lock.lock();
    } else {
      // The wait is timed, so the count is checked again every 20 ms even if a notification is
      // missed.
      eventThreadsDone_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
}

void TCustomEncoder::DoVideoInputHook(TCustomFFmpeg* task, THookInfo& info) {
  if (!OnVideoInputHook) return;
  std::lock_guard<std::mutex> guard(videoHookLock_);
  info.TaskIndex = tasks_.IndexOf(task);
  // The handler works on the shared hookInfo_. Only Update and StopHook are copied back, so
  // changes to other fields go no further. Input and output hooks share videoHookLock_ and never
  // run at once.
  hookInfo_ = info;
  OnVideoInputHook(this, &hookInfo_);
  info.Update = hookInfo_.Update;
  info.StopHook = hookInfo_.StopHook;
}

void TCustomEncoder::DoVideoOutputHook(TCustomFFmpeg* task, THookInfo& info) {
  if (!OnVideoOutputHook) return;
  std::lock_guard<std::mutex> guard(videoHookLock_);
  info.TaskIndex = tasks_.IndexOf(task);
  hookInfo_ = info;
  OnVideoOutputHook(this, &hookInfo_);
  info.Update = hookInfo_.Update;
  info.StopHook = hookInfo_.StopHook;
}

void TCustomEncoder::DoPreviewBitmap(TCustomFFmpeg* task, const TPreviewInfo& info) {
  if (!OnPreviewBitmap) return;
  std::lock_guard<std::mutex> guard(previewLock_);
  previewInfo_ = info;
  previewInfo_.TaskIndex = tasks_.IndexOf(task);
  // The call reads previewInfo_, not info, and RunSync waits, so previewLock_ stays held and the
  // record stays stable until the handler on the main thread has returned.
  auto call = [this] {
    if (OnPreviewBitmap) OnPreviewBitmap(this, previewInfo_);
  };
  if (triggerEventInMainThread_ && !MainThread().IsMainThread()) MainThread().RunSync(call);
  else call();
}

void TCustomEncoder::DoProgress(TCustomFFmpeg* task, const TProgressInfo& values) {
  if (!OnProgress) return;
  std::lock_guard<std::mutex> guard(progressLock_);
  progressInfo_ = values;
  progressInfo_.TaskIndex = tasks_.IndexOf(task);
  auto call = [this] {
    if (OnProgress) OnProgress(this, &progressInfo_);
  };
  // As with the preview: progressInfo_ is guarded by progressLock_ until the handler returns,
  // wherever it runs.
  if (triggerEventInMainThread_ && !MainThread().IsMainThread()) MainThread().RunSync(call);
  else call();
}

void TCustomEncoder::DeliverTerminate(const TTerminateInfo& info, bool isFinal) {
  if (!OnTerminate) return;
  // Threaded runs, and calls made when no run is marked working, use a detached thread. A run on
  // the caller's thread calls the handler directly, still inside terminateLock_.
  if (threaded_ || !working_) {
    // A task's event is handed over once its handler has returned; the
    // final event waits for every one of them.
    if (!isFinal) ++pendingTaskEvents_;
    FFEncode::TDoTerminateThread::Start(
        [this, info, isFinal] {
          while (isFinal && pendingTaskEvents_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          if (OnTerminate) OnTerminate(this, info);
          if (!isFinal) --pendingTaskEvents_;
        },
        eventThreadsLock_, eventThreadsDone_, eventThreads_);
  } else {
    OnTerminate(this, info);
  }
}

void TCustomEncoder::DoTerminate(TCustomFFmpeg* task) {
  std::lock_guard<std::mutex> guard(terminateLock_);
  TTerminateInfo info;
  info.TaskIndex = tasks_.IndexOf(task);
  info.Finished = task->Finished();
  info.Exception = task->ErrorFlag();
  info.ExceptionMsg = task->ErrorText();
  terminateInfo_ = info;
  DeliverTerminate(info, false);
  // Example: three tasks on two threads. StartTask starts tasks 0 and 1, leaving remaining_ at 1.
  // Task 0 ends (count 1), which starts task 2 and brings remaining_ to 0. When tasks 1 and 2 end,
  // the count reaches 3 and the final event is raised.
  ++finishedCount_;
  if (remaining_ < 1 && finishedCount_ >= tasks_.Count()) RaiseFinalEvent();
  else if (remaining_ >= 1 && threaded_) StartNextTask();
}

void TCustomEncoder::RaiseFinalEvent() {
  TTerminateInfo info;
  info.TaskIndex = -1;
  info.Finished = true;
  terminateInfo_ = info;
  DeliverTerminate(info, true);
  // Set only after the final event has been handed over; ClearTasks uses it to accept a clear
  // while working_ is still true.
  allDone_ = true;
}

void TCustomEncoder::StartNextTask() {
  TFFmpeg* task = nullptr;
  {
    // The main thread and a worker whose task just ended may both get here.
    std::lock_guard<std::mutex> guard(startLock_);
    if (remaining_ <= 0) return;
    // The slot is used even when the task found is passed over, so each index is tried at most
    // once per run. Stop sets remaining_ to 0 under this same lock, so no task starts after it.
    --remaining_;
    task = tasks_.Get(nextIndex_++);
    // A task runs once: one that is running or ended is passed over.
    if (!task || task->Started || task->Ended()) return;
    task->Started = true;
    task->Threaded = threaded_;
    // These flags are set under startLock_, and Stop checks Started under the same lock, so a
    // waiting task is either started here or claimed by Stop, never both.
    task->MarkStarting();
  }
  task->ProgressInterval = progressInterval_;
  if (threaded_) {
    FFmpeg::TConvertThread::Start(*task, threadPriority_);
  } else {
    // Run returns only when the task has ended. Its DoTerminate does not start another task in
    // this mode; StartTask's loop calls this method again.
    task->Run();
  }
}

// ---------------------------------------------------------------------------
// TFFEncoder

TFFEncoder::TFFEncoder() = default;

TFFEncoder::~TFFEncoder() {
  try {
    // Waits for threaded tasks to stop; any exception is swallowed because a destructor must not
    // throw.
    Stop(true);
  } catch (...) {
    // going away regardless
  }
  // Pumping main-thread work while waiting lets tasks whose handlers wait for the main thread
  // reach their end.
  for (int i = 0; i < tasks_.Count(); ++i)
    while (!tasks_.Get(i)->WaitDone(20)) MainThread().ProcessPending();
  WaitForEventThreads();
  tasks_.Clear();
}

bool TFFEncoder::LibrariesLoaded() const { return ::LibrariesLoaded(); }

bool TFFEncoder::LoadLibraries(const std::string& folder) {
  std::string error;
  if (::LoadLibraries(folder, error)) return true;
  lastErrorMessage_ = error;
  return false;
}

void TFFEncoder::CheckNotWorking(const char* operation) const {
  if (working_) throw FFmpegException(FormatText("Cannot %s while working.", operation));
}

void TFFEncoder::ClearTasks() {
  // A clear is refused only while a run is still going: before StartTask or after the final event
  // it goes ahead.
  if (working_ && !allDone_) throw FFmpegException("Cannot ClearTasks while working.");
  // Every task's thread is through before its task goes.
  for (int i = 0; i < tasks_.Count(); ++i)
    while (!tasks_.Get(i)->WaitDone(20)) MainThread().ProcessPending();
  WaitForEventThreads();
  tasks_.Clear();
  lastErrorMessage_.clear();
  remaining_ = 0;
  nextIndex_ = 0;
  finishedCount_ = 0;
  working_ = false;
  allDone_ = false;
  threaded_ = false;
  paused_ = false;
}

std::unique_ptr<TFFmpeg> TFFEncoder::NewTask() {
  // Settings are copied when the task is made, so later changes to StrictOptions, LogVerbosity or
  // OverwriteOutput do not reach tasks already added. Preview flags are pushed again by SetPreview
  // and SetPreviewBitmap.
  auto task = std::make_unique<TFFmpeg>(MaxFilesPerTask, this);
  task->StrictOptions = StrictOptions;
  task->ParseOption("v", std::to_string(LogVerbosity));
  task->SetPreviewFlags(PreviewFlags());
  task->OverwriteOutput = OverwriteOutput;
  TFFmpeg* raw = task.get();
  task->OnBeforeFindStreamInfo = [this, raw](AVFormatContext* input) {
    if (OnBeforeFindStreamInfo) OnBeforeFindStreamInfo(raw, input);
  };
  task->OnPreviewBitmap = [this, raw](const TPreviewInfo& info) { DoPreviewBitmap(raw, info); };
  task->PreviewerFactory = [this]() -> std::unique_ptr<TPreviewer> {
    return PreviewerFactory ? PreviewerFactory() : nullptr;
  };
  return task;
}

// Applies the slot's record and opens the input; on failure the slot's
// record is reset and the task's error text kept.
bool TFFEncoder::OpenInputSlot(TFFmpeg& task, const std::string& fileName, const TInputOptions* options) {
  // Without options the slot keeps its default record and the argument names the file. With
  // options, an empty FileName in the record falls back to the argument.
  TInputOptions slot;
  if (options) {
    slot = *options;
    if (slot.FileName.empty()) slot.FileName = fileName;
  }
  // The record is pushed before the open and popped when the open fails, so a failed open leaves
  // InputOptions as it was.
  task.InputOptions.push_back(slot);
  if (options) task.ApplyInputOptions(slot);
  task.IOTimeout = IOTimeout;
  const std::string name = options ? slot.FileName : fileName;
  if (!task.OpenInput(name)) {
    task.InputOptions.back().Reset();
    lastErrorMessage_ = task.LastError();
    task.InputOptions.pop_back();
    return false;
  }
  auto decoder = std::make_unique<TFFDecoder>();
  // The new input is the last one, InputCount() - 1, and gets its own decoder.
  decoder->Attach(task.InputContext(task.InputCount() - 1));
  task.Decoders.push_back(std::move(decoder));
  return true;
}

int TFFEncoder::AddTask(const std::string& fileName, const TInputOptions* options) {
  CheckNotWorking("AddTask");
  try {
    std::unique_ptr<TFFmpeg> task = NewTask();
    // On failure the unique_ptr drops the task, so a failed AddTask leaves the list unchanged and
    // returns -1.
    if (!OpenInputSlot(*task, fileName, options)) return -1;
    TFFmpeg* raw = task.get();
    // Progress and terminate are wired only here, for tasks that really join the list.
    raw->OnProgress = [this, raw](const TProgressInfo& info) { DoProgress(raw, info); };
    raw->OnTerminate = [this, raw] { DoTerminate(raw); };
    return tasks_.Add(std::move(task));
  } catch (const std::exception& error) {
    lastErrorMessage_ = error.what();
    return -1;
  }
}

bool TFFEncoder::AddInputFile(int taskIndex, const std::string& fileName, const TInputOptions* options) {
  CheckNotWorking("AddInputFile");
  TFFmpeg* task = tasks_.Get(taskIndex);
  if (!task) {
    lastErrorMessage_ = FormatText("Invalid task index %d", taskIndex);
    return false;
  }
  if (task->InputCount() >= MaxFilesPerTask) {
    lastErrorMessage_ = FormatText("max input files %d reached", MaxFilesPerTask);
    return false;
  }
  try {
    return OpenInputSlot(*task, fileName, options);
  } catch (const std::exception& error) {
    lastErrorMessage_ = error.what();
    return false;
  }
}

bool TFFEncoder::SetOutputFile(int taskIndex, const std::string& fileName, const TOutputOptions* options) {
  CheckNotWorking("SetOutputFile");
  TFFmpeg* task = tasks_.Get(taskIndex);
  if (!task) {
    lastErrorMessage_ = FormatText("Invalid task index %d", taskIndex);
    return false;
  }
  if (task->OutputCount() >= MaxFilesPerTask) {
    lastErrorMessage_ = FormatText("max output files %d reached", MaxFilesPerTask);
    return false;
  }
  try {
    TOutputOptions slot;
    TStreamDefaults defaults;
    if (options) {
      slot = *options;
      if (slot.FileName.empty()) slot.FileName = fileName;
      // The stream defaults are kept and applied only after OpenOutput succeeds, once the output's
      // streams exist.
      defaults = task->ApplyOutputOptions(slot);
      if (slot.AudioHook) {
        TFFmpeg* raw = task;
        task->OnAudioHook = [this, raw](int64_t pts, uint8_t* samples, int size, int rate, int channels,
                                        AVSampleFormat format) {
          DoAudioHook(raw, pts, samples, size, rate, channels, format);
        };
      }
      TFFmpeg* raw = task;
      if (slot.VideoInputHook) task->OnVideoInputHook = [this, raw](THookInfo& info) { DoVideoInputHook(raw, info); };
      if (slot.VideoOutputHook)
        task->OnVideoOutputHook = [this, raw](THookInfo& info) { DoVideoOutputHook(raw, info); };
      task->SetHookFlags(slot.AudioHook, slot.VideoInputHook || slot.VideoOutputHook);
      task->SetHookBitmapBits(slot.HookBitmapBits);
    }
    task->OutputOptions.push_back(slot);
    task->IOTimeout = IOTimeout;
    const std::string name = options ? slot.FileName : fileName;
    // Join applies only when a record was given; a plain file name never joins.
    if (task->OpenOutput(name, options && slot.Join) < 0) {
      lastErrorMessage_ = task->LastError();
      task->OutputOptions.pop_back();
      return false;
    }
    if (options) task->ApplyStreamOptions(slot, defaults);
    return true;
  } catch (const std::exception& error) {
    lastErrorMessage_ = error.what();
    return false;
  }
}

void TFFEncoder::RemoveTask(int taskIndex) {
  CheckNotWorking("RemoveTask");
  tasks_.Delete(taskIndex);
}

void TFFEncoder::StartTask(int threadCount) {
  CheckNotWorking("StartTask");
  finishedCount_ = 0;
  nextIndex_ = 0;
  remaining_ = tasks_.Count();
  allDone_ = false;
  // With threadCount 0 or less each task runs on the caller's thread in turn, and StartTask
  // returns only after all of them have ended.
  threaded_ = threadCount > 0;
  threadCount_ = threadCount;
  working_ = true;
  paused_ = false;
  if (tasks_.Count() == 0) {
    // Nothing to run: the run is over at once.
    std::lock_guard<std::mutex> guard(terminateLock_);
    RaiseFinalEvent();
    return;
  }
  int started = 0;
  while (remaining_ > 0) {
    StartNextTask();
    // Threaded runs start max(1, threadCount) tasks here; with threadCount 2 and five tasks, two
    // start and remaining_ is left at 3 for DoTerminate to use.
    if (threaded_ && ++started >= std::max(1, threadCount)) break;
  }
}

void TFFEncoder::Pause() {
  if (!working_ || paused_) return;
  tasks_.SuspendAll();
  paused_ = true;
}

void TFFEncoder::Resume() {
  if (!working_ || !paused_) return;
  tasks_.ResumeAll();
  paused_ = false;
}

void TFFEncoder::Stop(bool waitForStop) {
  {
    std::lock_guard<std::mutex> guard(startLock_);
    // remaining_ is zeroed first, under the start lock, even when no run is working, so no ending
    // task can start another.
    remaining_ = 0;
  }
  if (!working_) return;
  for (int i = 0; i < tasks_.Count(); ++i) {
    TFFmpeg* task = tasks_.Get(i);
    if (!task || task->Ended()) continue;
    if (task->Started) {
      task->RequestStop();
      task->SetPaused(false);
      if (!task->Threaded) {
        // Running on the caller's own thread: its blocking calls give up.
        task->CancelWatchdog();
        continue;
      }
      if (waitForStop) {
        while (!task->WaitDone(20))
          if (MainThread().IsMainThread()) MainThread().ProcessPending();
      }
    } else {
      {
        std::lock_guard<std::mutex> guard(startLock_);
        if (task->Started) continue;
        // Claimed under startLock_ so StartNextTask passes it over; it is then given to
        // FFmpeg::TDoTerminateThread instead of being run.
        task->Started = true;
      }
      FFmpeg::TDoTerminateThread::Start(*task);
      if (waitForStop) {
        while (!task->WaitDone(20))
          if (MainThread().IsMainThread()) MainThread().ProcessPending();
      }
    }
  }
  paused_ = false;
}

void TFFEncoder::SetPreview(bool value) {
  preview_ = value;
  tasks_.SetPreviewFlags(PreviewFlags());
}

void TFFEncoder::SetPreviewBitmap(bool value) {
  previewBitmap_ = value;
  tasks_.SetPreviewFlags(PreviewFlags());
}

void TFFEncoder::SetProgressInterval(int milliseconds) {
  // Intervals of 100 ms or less are raised to 100: 50 gives 100000 µs, and 250 gives 250000 µs.
  progressIntervalMs_ = milliseconds <= 100 ? 100 : milliseconds;
  progressInterval_ = int64_t{progressIntervalMs_} * 1000;
}

void TFFEncoder::DoAudioHook(TCustomFFmpeg* task, int64_t pts, uint8_t* samples, int size, int sampleRate,
                             int channels, AVSampleFormat format) {
  if (!OnAudioHook) return;
  std::lock_guard<std::mutex> guard(audioHookLock_);
  // Runs on the calling task's thread, never moved to the main thread, with audioHookLock_ keeping
  // hooks from different tasks apart.
  OnAudioHook(this, tasks_.IndexOf(task), pts, samples, size, sampleRate, channels, format);
}
