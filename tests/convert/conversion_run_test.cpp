// The start sequence and the end of a conversion run with the real encoder
// over the authored sample disc: the log lines, the output names, the order
// of what the front end is told, and each way a start or a run can fail.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "convert/ActivePreset.h"
#include "convert/ConversionRun.h"
#include "dvd/DvdAddress.h"
#include "dvd/DvdPlugin.h"
#include "dvd/OpticalDrives.h"
#include "dvd/SampleManifest.h"
#include "media/MainThread.h"
#include "support/MediaFixtures.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using TLines = std::vector<std::string>;

// The same disc as an authored folder and as an ISO image.
const std::string kFolderSource = kSamplesDir + "pal_ntsc";
const std::string kImageSource = kSamplesDir + "pal_ntsc.iso";

double TitleLength(int title) {
  // Titles are 1-based and the manifest array 0-based; the values compare with probe durations in
  // seconds.
  return SampleDisc("pal_ntsc")["titles"][static_cast<std::size_t>(title - 1)]["length"].num();
}

// Sets an environment variable for one scope.
class TScopedVariable {
 public:
  TScopedVariable(const char* name, const std::string& value) : name_(name) {
    // The optional tells an unset variable from an empty one, so the destructor can restore either
    // exactly.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~TScopedVariable() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Stored as given, not copied, so the name has to outlive the object; kOpticalDrivesVariable
  // does.
  const char* name_;
  std::optional<std::string> old_;
};

class ConversionRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The plugin and the address protocol are set up once for the whole suite, before any source
    // is loaded.
    ASSERT_TRUE(LoadDvdPlugin(kPluginFolder, kDvdPluginInit)) << DvdPluginLastError();
    RegisterDvdAddressProtocol();
  }

  void SetUp() override {
    ASSERT_FALSE(temp_.Path().empty());
    ASSERT_TRUE(encoder_.LoadLibraries("")) << encoder_.LastErrorMessage();
    // Two levels that do not exist yet: the start creates both.
    vars_.OutputFileDir = temp_.Path() + "out/nested/";
    // Each test starts from AVI at its default preset; tests that need another preset change it
    // through the same member pointer.
    const TOutputFormat* avi = FindOutputFormat("AVI");
    ASSERT_TRUE(avi);
    ChooseFormat(vars_, *avi);
    // PresetIndex is a pointer to a TGlobalVars member, so this writes AVI's own preset field.
    vars_.*(avi->PresetIndex) = avi->DefaultPreset;
  }

  TConversionSinks Sinks() {
    TConversionSinks sinks;
    // Each sink appends to a fixture member. events_ keeps the order of the front-end
    // notifications, and the lambdas capture this, so the fixture has to outlive the run.
    sinks.OnLog = [this](const std::string& line) { log_.push_back(line); };
    sinks.OnMessage = [this](const TRunMessage& message) { messages_.push_back(message); };
    sinks.OnProgressBar = [this](int percent) { events_.push_back("bar " + std::to_string(percent)); };
    sinks.OnConverting = [this](bool on) { events_.push_back(on ? "converting" : "idle"); };
    sinks.OnStopPlayback = [this] { events_.push_back("stop playback"); };
    sinks.OnStarted = [this] { events_.push_back("started"); };
    sinks.OnRunEnd = [this] { events_.push_back("run end"); };
    return sinks;
  }

  // Clears the records between two starts in one test, so each start is checked on its own.
  void Forget() {
    log_.clear();
    messages_.clear();
    events_.clear();
  }

  void LoadAndTick(const std::string& source, std::initializer_list<int> titles) {
    // LoadSource yields a false value on success. Titles are 1-based and rows 0-based, and an
    // empty list leaves every row unticked.
    ASSERT_FALSE(catalogue_.LoadSource(source));
    for (int row = 0; row < static_cast<int>(catalogue_.Rows().size()); ++row) catalogue_.SetTicked(row, false);
    for (int title : titles) catalogue_.SetTicked(title - 1, true);
  }

  // Serves the main thread, as the front ends do, until the final event.
  static bool WaitForRunEnd(const TConversionRun& run) {
    // After two minutes the function returns false, so a run that hangs fails the assertion
    // instead of blocking the suite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!run.Outcome().RunEnded && std::chrono::steady_clock::now() < deadline) {
      MainThread().ProcessPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return run.Outcome().RunEnded;
  }

  TTempFolder temp_;
  TFFEncoder encoder_;
  TTitleCatalogue catalogue_;
  TGlobalVars vars_;
  TLines log_;
  std::vector<TRunMessage> messages_;
  TLines events_;
};

const TLines kStartedEvents = {"bar 0", "stop playback", "converting", "started"};
// The start events are followed by the full bar, the return to idle and the final event.
const TLines kFinishedEvents = {"bar 0", "stop playback", "converting", "started", "bar 100", "idle", "run end"};

}  // namespace

TEST_F(ConversionRunTest, ShortTitleConvertsAndRepeatsGetNumberedNames) {
  LoadAndTick(kFolderSource, {2});
  TConversionRun run(encoder_, Sinks());
  // The second start with the same name gets "(1)" before the extension, instead of overwriting
  // the first file.
  for (const char* name : {"Local_DVD.avi", "Local_DVD(1).avi"}) {
    SCOPED_TRACE(name);
    Forget();
    // Taken before Start, so the recorded start time has to be no earlier.
    const auto before = std::chrono::system_clock::now();
    ASSERT_EQ(run.Start(vars_, catalogue_), srStarted) << ::testing::PrintToString(log_);
    EXPECT_TRUE(run.Converting());
    EXPECT_EQ(run.OutputPath(), vars_.OutputFileDir + name);
    EXPECT_GE(vars_.ConvertStartTime, before);
    EXPECT_EQ(events_, kStartedEvents);
    ASSERT_TRUE(WaitForRunEnd(run));

    EXPECT_FALSE(run.Converting());
    // One leading empty line, two per opened input, then the ready line and one more empty line.
    EXPECT_EQ(log_, (TLines{"", "", "", "***Can do convert.", ""}));
    EXPECT_EQ(events_, kFinishedEvents);
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(run.Outcome().Finished);
    EXPECT_FALSE(run.Outcome().Failed);

    const TProbe probe = ProbeFile(run.OutputPath(), true);
    ASSERT_TRUE(probe.Opened);
    EXPECT_EQ(probe.Format, "avi");
    EXPECT_NEAR(probe.Duration, TitleLength(2), 0.5);
    EXPECT_GT(probe.DecodedFrames(AVMEDIA_TYPE_VIDEO), 0);
    EXPECT_EQ(probe.DecodeErrors(AVMEDIA_TYPE_VIDEO), 0);
  }
}

TEST_F(ConversionRunTest, TickedTitlesAreJoinedInListOrder) {
  // Ticked as 3 then 2, but joined in list order, title 2 first; the duration is the sum of both.
  LoadAndTick(kFolderSource, {3, 2});
  TConversionRun run(encoder_, Sinks());
  ASSERT_EQ(run.Start(vars_, catalogue_), srStarted) << ::testing::PrintToString(log_);
  ASSERT_TRUE(WaitForRunEnd(run));
  // Two empty lines after each opened input.
  EXPECT_EQ(log_, (TLines{"", "", "", "", "", "***Can do convert.", ""}));
  EXPECT_TRUE(run.Outcome().Finished);
  const TProbe probe = ProbeFile(run.OutputPath(), true);
  ASSERT_TRUE(probe.Opened);
  EXPECT_NEAR(probe.Duration, TitleLength(2) + TitleLength(3), 0.5);
}

TEST_F(ConversionRunTest, SourceOnAnOpticalDriveIsNamedAfterItsLabel) {
  const std::string driveFolder = temp_.Path() + "drive";
  fs::create_directory(driveFolder);
  // Names both the image and the empty folder as optical drives, for this scope only.
  const TScopedVariable drives(kOpticalDrivesVariable, kImageSource + ":" + driveFolder);

  const TOutputNameSource image = OutputNameSourceFor(kImageSource);
  EXPECT_TRUE(image.OnOpticalDrive);
  EXPECT_EQ(image.VolumeLabel, SampleDisc("pal_ntsc")["volume_label"].str());
  // A drive given as a folder: the path inside it, written either way.
  for (const std::string& path : {driveFolder + "/", driveFolder + "/VIDEO_TS", driveFolder + "/../drive"})
    EXPECT_TRUE(OutputNameSourceFor(path).OnOpticalDrive) << path;
  // A folder on disk, and a sibling whose name only begins like the drive's.
  for (const std::string& path : {kFolderSource, driveFolder + "2"})
    EXPECT_FALSE(OutputNameSourceFor(path).OnOpticalDrive) << path;

  LoadAndTick(kImageSource, {2});
  TConversionRun run(encoder_, Sinks());
  ASSERT_EQ(run.Start(vars_, catalogue_), srStarted) << ::testing::PrintToString(log_);
  // value_or turns a missing label into a mismatch instead of an exception.
  EXPECT_EQ(run.OutputPath(), vars_.OutputFileDir + image.VolumeLabel.value_or("?") + ".avi");
  ASSERT_TRUE(WaitForRunEnd(run));
  EXPECT_TRUE(fs::is_regular_file(run.OutputPath()));
}

TEST_F(ConversionRunTest, FolderThatCannotBeCreatedIsReportedAndNothingStarts) {
  const std::string blocker = temp_.Path() + "file";
  WriteText(blocker, "kept");
  LoadAndTick(kFolderSource, {2});
  TConversionRun run(encoder_, Sinks());
  // A regular file where the folder should be blocks both the file's own path and a path beneath
  // it.
  for (const std::string& folder : {blocker, blocker + "/out/"}) {
    SCOPED_TRACE(folder);
    Forget();
    vars_.OutputFileDir = folder;
    EXPECT_EQ(run.Start(vars_, catalogue_), srFolderError);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].Icon, riInformation);
    const std::string tail = std::string(FolderTargetText) + folder;
    // Asserted first, because substr below would throw if the text were shorter than the tail.
    ASSERT_GT(messages_[0].Text.size(), tail.size());
    EXPECT_EQ(messages_[0].Text.substr(messages_[0].Text.size() - tail.size()), tail);
    EXPECT_TRUE(log_.empty());
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(encoder_.TaskCount(), 0);
    EXPECT_FALSE(run.Converting());
  }
  EXPECT_EQ(ReadText(blocker), "kept");
}

TEST_F(ConversionRunTest, NoTickedTitleDoesNothing) {
  LoadAndTick(kFolderSource, {});
  TConversionRun run(encoder_, Sinks());
  // With nothing ticked, the start returns at once, with no message, log line or event.
  EXPECT_EQ(run.Start(vars_, catalogue_), srNoTitles);
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(run.Converting());
}

TEST_F(ConversionRunTest, UnreadableInputsAreLoggedAsFileOpenErrors) {
  LoadAndTick(kFolderSource, {2});
  // Row 1 is title 2; its record is reused to build catalogues that point at inputs that cannot be
  // opened.
  const TTitleRecord record = catalogue_.Rows()[1].Entry->Record;
  TConversionRun run(encoder_, Sinks());

  // The first input: a disc that has gone away since it was loaded.
  TTitleCatalogue gone;
  // The records are loaded as given, so the missing folder only shows when Start opens the input.
  ASSERT_FALSE(gone.LoadRecords(temp_.Path() + "no-such-disc", {record}));
  gone.SetTicked(0, true);
  EXPECT_EQ(run.Start(vars_, gone), srInputError);
  // One leading empty line, the open error with its detail, and a closing empty line; no task is
  // added.
  ASSERT_EQ(log_.size(), 3u) << ::testing::PrintToString(log_);
  EXPECT_EQ(log_[0], "");
  EXPECT_EQ(log_[1].rfind(FileOpenErrorText, 0), 0u) << log_[1];
  EXPECT_GT(log_[1].size(), std::string(FileOpenErrorText).size());
  EXPECT_EQ(log_[2], "");
  EXPECT_EQ(encoder_.TaskCount(), 0);

  // A further input: title 10 of a disc with four; the task with the first
  // input stays until the next start clears it.
  Forget();
  // Ten slots, with only 2 and 10 filled, so title 2 opens and title 10 fails.
  std::vector<std::optional<TTitleRecord>> records(10);
  records[1] = record;
  records[9] = record;
  TTitleCatalogue partly;
  ASSERT_FALSE(partly.LoadRecords(kFolderSource, records));
  partly.SetTicked(1, true);
  partly.SetTicked(9, true);
  EXPECT_EQ(run.Start(vars_, partly), srInputError);
  // The first input's three lines come before the error line at index 3.
  ASSERT_EQ(log_.size(), 5u) << ::testing::PrintToString(log_);
  EXPECT_EQ(log_[3].rfind(FileOpenErrorText, 0), 0u) << log_[3];
  EXPECT_EQ(encoder_.TaskCount(), 1);
  EXPECT_TRUE(messages_.empty());
  EXPECT_FALSE(run.Converting());
  // The start has created the folder by now, but no file was written in it.
  EXPECT_TRUE(fs::is_empty(vars_.OutputFileDir));
}

TEST_F(ConversionRunTest, OutputThatCannotBeOpenedRemovesTheTask) {
  // A folder that exists and takes no new files, even for root.
  vars_.OutputFileDir = "/proc/";
  LoadAndTick(kFolderSource, {2});
  TConversionRun run(encoder_, Sinks());
  EXPECT_EQ(run.Start(vars_, catalogue_), srOutputError);
  // Three lines from opening the input, then the reason after CannotDoConvertText, then an empty
  // line.
  ASSERT_EQ(log_.size(), 5u) << ::testing::PrintToString(log_);
  EXPECT_EQ(log_[3].rfind(CannotDoConvertText, 0), 0u) << log_[3];
  EXPECT_GT(log_[3].size(), std::string(CannotDoConvertText).size());
  EXPECT_EQ(log_[4], "");
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(encoder_.TaskCount(), 0);
  EXPECT_FALSE(run.Converting());
}

TEST_F(ConversionRunTest, StartDuringARunIsRefusedAndAStopStillEndsTheRun) {
  LoadAndTick(kFolderSource, {1});
  // A slow preset (1080p H.264), so that the stop lands well before the end.
  vars_.*(FindOutputFormat("AVI")->PresetIndex) = 1;
  TConversionRun run(encoder_, Sinks());
  ASSERT_EQ(run.Start(vars_, catalogue_), srStarted) << ::testing::PrintToString(log_);
  const std::string output = run.OutputPath();

  Forget();
  // The second start is refused with an error message; the running task, its output path and the
  // converting state are untouched.
  EXPECT_EQ(run.Start(vars_, catalogue_), srEncoderBusy);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].Icon, riError);
  EXPECT_EQ(messages_[0].Text, "Cannot ClearTasks while working.");
  EXPECT_EQ(run.OutputPath(), output);
  EXPECT_TRUE(run.Converting());

  // Let some of it be written, then stop as the progress window does.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // Serving the main thread for a second lets the running task deliver its queued work, as it
  // would under a front end.
  while (std::chrono::steady_clock::now() < until) {
    MainThread().ProcessPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Converting turns false at once, but the final event arrives later, so the wait is still
  // needed.
  run.Stop();
  EXPECT_FALSE(run.Converting());
  ASSERT_TRUE(WaitForRunEnd(run));
  EXPECT_TRUE(run.Outcome().TaskEnded);
  EXPECT_FALSE(run.Outcome().Finished);
  EXPECT_FALSE(run.Outcome().Failed);
  // A stopped run never reaches the full bar, yet sends its final event exactly once.
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "bar 100"), 0);
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "run end"), 1);

  // What was written up to the stop plays.
  const TProbe probe = ProbeFile(output, true);
  ASSERT_TRUE(probe.Opened);
  EXPECT_GT(probe.DecodedFrames(AVMEDIA_TYPE_VIDEO), 0);
  EXPECT_EQ(probe.DecodeErrors(AVMEDIA_TYPE_VIDEO), 0);
  EXPECT_GT(probe.Duration, 0);
  EXPECT_LT(probe.Duration, TitleLength(1) - 1);
}

TEST_F(ConversionRunTest, FailureWhileRunningShowsTheEnginesMessageAsAWarning) {
  LoadAndTick(kFolderSource, {1});
  TConversionRun run(encoder_, Sinks());
  // A full disk: writes past 256 KiB fail with EFBIG instead of a signal.
  struct rlimit old = {};
  getrlimit(RLIMIT_FSIZE, &old);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // 256 * 1024 is 262144 bytes.
  small.rlim_cur = 256 * 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  const TStartResult started = run.Start(vars_, catalogue_);
  // The wait runs only for a started run. Both results are kept so that the limit and the signal
  // handler are restored before any ASSERT can end the test and leave them on for the rest of the
  // suite.
  const bool ended = started == srStarted && WaitForRunEnd(run);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_EQ(started, srStarted) << ::testing::PrintToString(log_);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(run.Outcome().Failed);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].Icon, riWarning);
  // The warning text is the same error the outcome records, not a separate wording.
  EXPECT_EQ(messages_[0].Text, run.Outcome().Error);
  EXPECT_FALSE(messages_[0].Text.empty());
  // The final event still brings the front end back.
  EXPECT_EQ(events_.back(), "run end");
  EXPECT_FALSE(run.Converting());
}
