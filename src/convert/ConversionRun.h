#pragma once
// One conversion run as the start button and the encoder's end events drive
// it, without any window: the ticked titles of the catalogue become the
// inputs of one encoder task, joined one after another into a single output
// file named after the disc, with the active preset's options. The front end
// (main window or command line) gives the sinks that show what happens.
//
// Every sink runs on the main thread: the end events arrive on the encoder's
// event threads and are handed over with MainThread().RunSync, so a waiting
// loop on the main thread must keep calling MainThread().ProcessPending().
#include <atomic>
#include <functional>
#include <string>

#include "app/GlobalVars.h"
#include "convert/OutputName.h"
#include "dvd/TitleCatalogue.h"
#include "engine/EncoderEvents.h"
#include "engine/FFEncode.h"

// Log lines of the start sequence.
inline constexpr char FileOpenErrorText[] = "***File open error: ";
inline constexpr char CanDoConvertText[] = "***Can do convert.";
inline constexpr char CannotDoConvertText[] = "***Cannot do convert, error: ";
// Between a folder creation error and the folder it concerns.
inline constexpr char FolderTargetText[] = "\n\r\n\rTarget: ";

enum TRunIcon { riInformation, riWarning, riError };

// A message box, captioned with the application title.
struct TRunMessage {
  TRunIcon Icon = riInformation;
  std::string Text;
};

struct TConversionSinks {
  // One line of the log window; an empty line is an empty string.
  std::function<void(const std::string& line)> OnLog;
  std::function<void(const TRunMessage& message)> OnMessage;
  // The progress window's bar: 0 at the start, 100 when the task finishes.
  std::function<void(int percent)> OnProgressBar;
  // The converting flag changed (the busy guard reads Converting()).
  std::function<void(bool converting)> OnConverting;
  // Right before the task starts: the preview player stops and waits.
  std::function<void()> OnStopPlayback;
  // The task runs: the main window gives way to the progress window.
  std::function<void()> OnStarted;
  // The run is over (after a stop too): the main window comes back, then the
  // completion actions run; the encoder's event waits until they return.
  std::function<void()> OnRunEnd;
};

enum TStartResult {
  srStarted,
  srNoTitles,         // nothing ticked; nothing shown
  srFolderError,      // the output folder could not be created
  srNoOutputName,     // no free output name (or no folder)
  srEncoderBusy,      // the encoder refused: a stopped run has not ended yet
  srInputError,       // an input could not be opened
  srOutputError,      // the output could not be set
};

// How the task of the last run ended, as its end event told.
struct TRunOutcome {
  bool TaskEnded = false;
  bool Finished = false;  // ran to its end without a stop
  bool Failed = false;
  std::string Error;
  bool RunEnded = false;  // the final event has been handled
};

// Whether the source path lies on an optical drive, and that drive's label.
TOutputNameSource OutputNameSourceFor(const std::string& sourcePath);

class TConversionRun {
 public:
  // Handles the encoder's OnTerminate from now on; the run must outlive the
  // encoder's events, which its destructor makes sure of.
  TConversionRun(TFFEncoder& encoder, TConversionSinks sinks);
  ~TConversionRun();
  TConversionRun(const TConversionRun&) = delete;
  TConversionRun& operator=(const TConversionRun&) = delete;

  // The start sequence. Sets vars.ConvertStartTime when the task starts.
  TStartResult Start(TGlobalVars& vars, const TTitleCatalogue& catalogue);
  // The encoder's end of a task (TaskIndex >= 0) or of the run (-1).
  void Terminate(const TTerminateInfo& info);
  // Stops the running task and waits until it has ended (its trailer is
  // written); the end events still follow.
  void Stop();

  bool Converting() const { return converting_; }
  // The file of the last successful start.
  const std::string& OutputPath() const { return outputPath_; }
  // Read on the main thread: the sinks run there, and so do these updates.
  const TRunOutcome& Outcome() const { return outcome_; }

 private:
  void Log(const std::string& line) const;
  // An empty line, the text, an empty line.
  void LogFramed(const std::string& text) const;
  void Message(TRunIcon icon, const std::string& text) const;
  void SetConverting(bool converting);
  void SetProgressBar(int percent) const;
  // Steps from the encoder on; choice is the state captured at the start.
  TStartResult StartTask(TGlobalVars& vars, const TGlobalVars& choice, const std::vector<std::string>& sources,
                         const std::string& path);

  TFFEncoder& encoder_;
  TConversionSinks sinks_;
  std::atomic<bool> converting_{false};
  bool started_ = false;  // a run was started and its final event may be pending
  std::string outputPath_;
  TRunOutcome outcome_;
};
