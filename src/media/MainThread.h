#pragma once
// "The main thread": the one thread that runs windows, plug-in calls and every
// synchronised event. Workers hand work to it through this dispatcher; the GUI
// installs a Qt-backed one, the CLI and the tests use the built-in queue that
// their main loop pumps with ProcessPending.
#include <functional>

class TMainThread {
 public:
  using TTask = std::function<void()>;
  virtual ~TMainThread() = default;

  virtual bool IsMainThread() const = 0;
  // Runs the task on the main thread and returns once it has run. Called on
  // the main thread itself it runs the task at once.
  virtual void RunSync(TTask task) = 0;
  // Queues the task for the main thread and returns at once.
  virtual void Post(TTask task) = 0;
  // Runs what is queued; waiting loops on the main thread call it so that
  // workers blocked in RunSync can go on.
  virtual void ProcessPending() = 0;
};

// Window message numbers kept from the original design: the handlers that
// show the main window and run the completion actions.
constexpr int WM_USER = 0x0400;
constexpr int WM_SHOW_MAIN_WINDOW = WM_USER + 301;
constexpr int WM_CONVERT_DONE = WM_USER + 302;

// The dispatcher in force: the installed one, else the built-in queue whose
// main thread is the thread that started the process.
TMainThread& MainThread();
// Installs a dispatcher (nullptr restores the built-in queue). The caller
// keeps ownership and must uninstall it before destroying it.
void InstallMainThread(TMainThread* dispatcher);
