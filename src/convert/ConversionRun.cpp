#include "convert/ConversionRun.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "convert/ActivePreset.h"
#include "convert/PresetOptions.h"
#include "dvd/OpticalDrives.h"
#include "dvd/SourceAddress.h"
#include "media/MainThread.h"

namespace fs = std::filesystem;

namespace {

// A path without its trailing slashes ("/" stays), resolved as far as it exists.
std::string PlainPath(const std::string& path) {
  std::error_code error;
  std::string plain = fs::weakly_canonical(path, error).string();
  if (error) plain = fs::path(path).lexically_normal().string();
  while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
  return plain;
}

// The source is the drive itself (a device node or an image standing for
// one), or lies inside a drive given as a folder.
bool OnDrive(const std::string& source, const std::string& root) {
  if (source == root) return true;
  const std::string plainSource = PlainPath(source);
  const std::string plainRoot = PlainPath(root);
  if (plainSource == plainRoot) return true;
  std::error_code error;
  return fs::is_directory(plainRoot, error) && plainSource.size() > plainRoot.size() &&
         plainSource.compare(0, plainRoot.size(), plainRoot) == 0 && plainSource[plainRoot.size()] == '/';
}

// Creates the folder with its parents; the error text, empty on success.
std::string CreateFolder(const std::string& folder) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return {};
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  error.clear();
  fs::create_directories(path, error);
  if (!error && !fs::is_directory(path, error)) error = std::make_error_code(std::errc::not_a_directory);
  return error ? "Cannot create the folder: " + error.message() : std::string();
}

}  // namespace

TOutputNameSource OutputNameSourceFor(const std::string& sourcePath) {
  std::vector<std::string> roots;
  ListOpticalDrives(&roots);
  for (const std::string& root : roots)
    if (OnDrive(sourcePath, root)) return {true, VolumeLabel(root)};
  return {false, std::nullopt};
}

TConversionRun::TConversionRun(TFFEncoder& encoder, TConversionSinks sinks)
    : encoder_(encoder), sinks_(std::move(sinks)) {
  encoder_.OnTerminate = [this](void*, const TTerminateInfo info) { Terminate(info); };
}

TConversionRun::~TConversionRun() {
  if (started_) {
    // The events of a run still on its way call this object: see them through.
    try {
      encoder_.Stop(true);
    } catch (const std::exception&) {
    }
    while (!outcome_.RunEnded || !encoder_.AllDone()) {
      MainThread().ProcessPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    try {
      encoder_.ClearTasks();  // returns once the event threads are through
    } catch (const std::exception&) {
    }
  }
  encoder_.OnTerminate = nullptr;
}

void TConversionRun::Log(const std::string& line) const {
  if (sinks_.OnLog) sinks_.OnLog(line);
}

void TConversionRun::LogFramed(const std::string& text) const {
  Log("");
  Log(text);
  Log("");
}

void TConversionRun::Message(TRunIcon icon, const std::string& text) const {
  if (sinks_.OnMessage) sinks_.OnMessage({icon, text});
}

void TConversionRun::SetConverting(bool converting) {
  converting_ = converting;
  if (sinks_.OnConverting) sinks_.OnConverting(converting);
}

void TConversionRun::SetProgressBar(int percent) const {
  if (sinks_.OnProgressBar) sinks_.OnProgressBar(percent);
}

TStartResult TConversionRun::Start(TGlobalVars& vars, const TTitleCatalogue& catalogue) {
  // The choices as they are now; the run keeps them whatever changes later.
  const TGlobalVars choice = vars;
  const std::string& folder = choice.OutputFileDir;

  if (!folder.empty()) {
    const std::string error = CreateFolder(folder);
    if (!error.empty()) {
      Message(riInformation, error + FolderTargetText + folder);
      return srFolderError;
    }
  }

  std::vector<std::string> sources;
  if (!BuildSourceList(catalogue, sources)) return srNoTitles;

  const TResult<std::string> path =
      OutputFilePath(OutputNameSourceFor(catalogue.SourcePath()), folder, OutputExtension(choice));
  if (!path) {
    Message(riError, path.Error());
    return srNoOutputName;
  }

  try {
    encoder_.ClearTasks();
  } catch (const std::exception& error) {
    // A stopped run whose final event has not come yet.
    Message(riError, error.what());
    return srEncoderBusy;
  }
  return StartTask(vars, choice, sources, path.Value());
}

TStartResult TConversionRun::StartTask(TGlobalVars& vars, const TGlobalVars& choice,
                                       const std::vector<std::string>& sources, const std::string& path) {
  SetProgressBar(0);
  TInputOptions input;
  input.Reset();
  try {
    const int task = encoder_.AddTask(sources.front(), &input);
    if (task < 0) {
      LogFramed(FileOpenErrorText + encoder_.LastErrorMessage());
      return srInputError;
    }
    Log("");
    Log("");
    for (std::size_t i = 1; i < sources.size(); ++i) {
      // A failed further input leaves the task for the next start to clear.
      if (!encoder_.AddInputFile(task, sources[i], &input)) {
        LogFramed(FileOpenErrorText + encoder_.LastErrorMessage());
        return srInputError;
      }
      Log("");
      Log("");
    }

    const TOutputOptions output = BuildOutputOptions(choice, sources.size());
    if (!encoder_.SetOutputFile(task, path, &output)) {
      const std::string reason = encoder_.LastErrorMessage();
      encoder_.RemoveTask(task);
      LogFramed(CannotDoConvertText + reason);
      return srOutputError;
    }

    LogFramed(CanDoConvertText);
    outputPath_ = path;
    vars.ConvertStartTime = std::chrono::system_clock::now();
    if (sinks_.OnStopPlayback) sinks_.OnStopPlayback();
    outcome_ = {};
    encoder_.StartTask(1);
    // Its events reach this thread only when it next serves the queue.
    started_ = true;
  } catch (const std::exception& error) {
    // The encoder refuses its operations while a run is active.
    Message(riError, error.what());
    return srEncoderBusy;
  }
  SetConverting(true);
  if (sinks_.OnStarted) sinks_.OnStarted();
  return srStarted;
}

void TConversionRun::Terminate(const TTerminateInfo& info) {
  MainThread().RunSync([this, &info] {
    if (info.TaskIndex < 0) {
      SetConverting(false);
      if (sinks_.OnRunEnd) sinks_.OnRunEnd();
      outcome_.RunEnded = true;
    } else {
      outcome_.TaskEnded = true;
      outcome_.Finished = info.Finished;
      outcome_.Failed = info.Exception;
      outcome_.Error = info.ExceptionMsg;
      if (info.Finished) SetProgressBar(100);
    }
    if (info.Exception) Message(riWarning, info.ExceptionMsg);
  });
}

void TConversionRun::Stop() {
  encoder_.Stop(true);
  SetConverting(false);
}
