// vantora-cli convert, run as a process over the sample disc: the file it
// writes, the stored choices it reads without touching them, Ctrl+C, and the
// exit statuses of bad arguments and failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "app/Branding.h"
#include "app/Folders.h"
#include "app/Settings.h"
#include "dvd/SampleManifest.h"
#include "support/MediaFixtures.h"
#include "support/TempFolder.h"

// The process environment, copied into the child's environment below.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The directory macro is joined to the name by string-literal concatenation, with no separator
// added, so it has to end in one.
const std::string kCli = VANTORA_BIN_DIR "vantora-cli";
const std::string kSource = kSamplesDir + "pal_ntsc";

double TitleLength(int title) {
  // Titles are numbered from 1 on the command line and from 0 in the manifest, so title 2 reads
  // titles[1]. The value is compared with durations in seconds.
  return SampleDisc("pal_ntsc")["titles"][static_cast<std::size_t>(title - 1)]["length"].num();
}

// The program running with its output streams in files.
class TCliProcess {
 public:
  TCliProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment) {
    // The argv pointers point into texts, which lives until after posix_spawn has copied them.
    std::vector<std::string> texts = {kCli, "convert"};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
      const std::string variable = *entry;
      // An inherited variable whose name is overridden is dropped. For example, HOME=/root gives
      // the name HOME, which is in the map, so HOME appears only once, with the test's value. An
      // entry with no '=' is compared whole.
      if (!environment.count(variable.substr(0, variable.find('=')))) variables.push_back(variable);
    }
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With stdin on /dev/null, any read by the child gets end of file at once instead of waiting
    // for a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // streams_ is a member, so its folder exists before the constructor body runs. Each process
    // gets a new folder, so the files start empty even without O_TRUNC.
    posix_spawn_file_actions_addopen(&actions, 1, (streams_.Path() + "out").c_str(), O_WRONLY | O_CREAT, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (streams_.Path() + "err").c_str(), O_WRONLY | O_CREAT, 0644);
    // On failure pid_ stays -1, so Wait returns -1 and the destructor does not signal anything.
    if (posix_spawn(&pid_, kCli.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TCliProcess() {
    // A child still running is killed and reaped here. Members are destroyed after this body, so
    // the stream folder outlives the child.
    if (pid_ > 0 && status_ == kRunning) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }

  pid_t Pid() const { return pid_; }
  // The exit status; -1 for a process that did not exit by itself.
  int Wait() {
    if (pid_ <= 0) return -1;
    if (status_ == kRunning) {
      int raw = 0;
      waitpid(pid_, &raw, 0);
      // A child killed by a signal gives -1. An exit status, even 130 after SIGINT, means the
      // program exited by itself.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    return status_;
  }
  // Each call rereads the whole file, so polling sees text the child is still writing.
  std::string Out() const { return ReadText(streams_.Path() + "out"); }
  std::string Err() const { return ReadText(streams_.Path() + "err"); }

 private:
  // -2 can be neither an exit status (0 to 255) nor the -1 used for a signal death.
  static constexpr int kRunning = -2;
  TTempFolder streams_;
  pid_t pid_ = -1;
  int status_ = kRunning;
};

class CliConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.Path().empty());
    // Documents is where the output goes when no --output is given, as the stored-defaults test
    // expects.
    fs::create_directories(home_ + "Documents");
    fs::create_directories(config_);
    fs::create_directories(output_);
  }

  // Runs to the end, away from the user's own settings and folders.
  TCliProcess Run(const std::vector<std::string>& arguments) { return TCliProcess(arguments, Environment()); }
  std::map<std::string, std::string> Environment() const {
    // Only HOME and XDG_CONFIG_HOME are replaced; every other variable is inherited.
    return {{"HOME", home_}, {"XDG_CONFIG_HOME", config_}};
  }

  // temp_ is declared before the path members, so it is built first; their initializers call
  // temp_.Path().
  TTempFolder temp_;
  const std::string home_ = temp_.Path() + "home/";
  const std::string config_ = temp_.Path() + "config";
  const std::string output_ = temp_.Path() + "out/";
};

}  // namespace

TEST_F(CliConvertTest, ShortTitleBecomesAPlayableFileOfTheNamedFormat) {
  // The output path is printed on stdout, followed by a newline.
  TCliProcess run = Run({kSource, "--titles", "2", "--format", "MP4", "--preset", "3", "--output", output_});
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  EXPECT_EQ(run.Out(), output_ + "Local_DVD.mp4\n");
  const TProbe probe = ProbeFile(output_ + "Local_DVD.mp4", true);
  ASSERT_TRUE(probe.Opened);
  EXPECT_NE(probe.Format.find("mp4"), std::string::npos) << probe.Format;
  EXPECT_EQ(probe.Codec(AVMEDIA_TYPE_VIDEO), "h264");
  EXPECT_EQ(probe.Codec(AVMEDIA_TYPE_AUDIO), "aac");
  // The output length has to match the chosen title within half a second.
  EXPECT_NEAR(probe.Duration, TitleLength(2), 0.5);
  EXPECT_GT(probe.DecodedFrames(AVMEDIA_TYPE_VIDEO), 0);
  EXPECT_EQ(probe.DecodeErrors(AVMEDIA_TYPE_VIDEO), 0);
  // Nothing of the settings store was created.
  EXPECT_TRUE(fs::is_empty(config_));
}

TEST_F(CliConvertTest, ChapterAndTrackChoicesApplyToEveryChosenTitle) {
  // --chapters 1-1 applies to both titles, and --audio 0 gives an output with no audio stream.
  TCliProcess run = Run({kSource, "--titles", "2,3", "--chapters", "1-1", "--audio", "0", "--subtitle", "0x21",
                         "--deinterlace", "--format", "mp4", "--preset", "3", "--output", output_});
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  const TProbe probe = ProbeFile(output_ + "Local_DVD.mp4", true);
  ASSERT_TRUE(probe.Opened);
  EXPECT_EQ(probe.Codec(AVMEDIA_TYPE_VIDEO), "h264");
  EXPECT_EQ(probe.Codec(AVMEDIA_TYPE_AUDIO), "");
  // Title 2 has one chapter; of title 3 only the first is taken.
  const double firstOfThree = SampleDisc("pal_ntsc")["titles"][2]["chapters"][0].num();
  // Chapter 1 must be more than a second shorter than all of title 3; otherwise the sum below
  // could not tell chapter selection from taking the whole title.
  EXPECT_LT(firstOfThree, TitleLength(3) - 1);
  EXPECT_NEAR(probe.Duration, TitleLength(2) + firstOfThree, 0.5);
}

TEST_F(CliConvertTest, StoredFormatMainMovieAndDocumentsFolderAreTheDefaults) {
  const TResult<std::string> title = ReadApplicationTitle(VANTORA_BIN_DIR);
  ASSERT_TRUE(title) << title.Error();
  // The settings live under config_, which XDG_CONFIG_HOME points at for the child.
  const std::string dataFolder = DataFolderName(config_, title.Value());
  fs::create_directories(dataFolder);
  const std::string settings = dataFolder + SettingsFileName;
  // MP3 (audio class, format 1), its first preset; other keys stay as they are.
  const std::string stored = "[System]\r\nOutputFormatClass=2\r\nOutputAudioFormat=1\r\nOutputMP3Preset=0\r\nOther=1\r\n";
  WriteText(settings, stored);
  // The timestamp shows the file was not rewritten, even with the same content.
  const auto written = fs::last_write_time(settings);

  // With only a source given, the title, format, preset and folder all come from the defaults and
  // the stored settings.
  TCliProcess run = Run({kSource});
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  const std::string expected = home_ + "Documents/Local_DVD.mp3";
  EXPECT_EQ(run.Out(), expected + "\n");
  const TProbe probe = ProbeFile(expected, true);
  ASSERT_TRUE(probe.Opened);
  EXPECT_EQ(probe.Codec(AVMEDIA_TYPE_AUDIO), "mp3");
  EXPECT_EQ(probe.Codec(AVMEDIA_TYPE_VIDEO), "");
  // The main movie is the longest title.
  EXPECT_NEAR(probe.Duration, TitleLength(1), 0.5);

  EXPECT_EQ(ReadText(settings), stored);
  EXPECT_EQ(fs::last_write_time(settings), written);
}

TEST_F(CliConvertTest, CtrlCStopsWithAPlayableFile) {
  TCliProcess run({kSource, "--titles", "1", "--format", "MP4", "--preset", "3", "--output", output_}, Environment());
  ASSERT_GT(run.Pid(), 0);
  // The first progress line says the task is writing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // If "Speed:" never appears within 30 seconds, SIGINT is still sent, and the assertions below
  // report the failure.
  while (run.Err().find("Speed:") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The extra half second lets some frames be written before the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(run.Pid(), SIGINT);
  // 130 is 128 plus SIGINT's number 2. The program catches the signal and exits by itself, since
  // Wait would give -1 for a signal death.
  ASSERT_EQ(run.Wait(), 130) << run.Err();
  EXPECT_EQ(run.Out(), output_ + "Local_DVD.mp4\n");

  const TProbe probe = ProbeFile(output_ + "Local_DVD.mp4", true);
  ASSERT_TRUE(probe.Opened) << "no trailer written";
  EXPECT_GT(probe.DecodedFrames(AVMEDIA_TYPE_VIDEO), 0);
  EXPECT_EQ(probe.DecodeErrors(AVMEDIA_TYPE_VIDEO), 0);
  EXPECT_GT(probe.Duration, 0);
  // Ending more than a second short of the title shows that the run was cut off rather than
  // finished.
  EXPECT_LT(probe.Duration, TitleLength(1) - 1);
}

TEST_F(CliConvertTest, BadArgumentsAreUsageErrorsAndWriteNothing) {
  struct {
    std::vector<std::string> Arguments;
    const char* Says;
  } const cases[] = {
      {{kSource, "--format", "NOPE"}, "\"NOPE\""},
      {{kSource, "--format", "MP4", "--preset", "19"}, "presets 0 to 18"},
      {{kSource, "--chapters", "3-1"}, "--chapters"},
      {{kSource, "--titles", "2,x"}, "--titles"},
      {{kSource, "--titles", "9"}, "title 9"},
      {{kSource, "--titles", "2", "--chapters", "1-2"}, "chapters 1 to 1"},
      {{kSource, "--titles", "2", "--audio", "7"}, "128 (0x80), 192 (0xC0)"},
      {{kSource, "--titles", "4", "--subtitle", "0x20"}, "subtitle IDs (none)"},
      {{kSource, "--colour"}, "--colour"},
      {{"--titles", "2"}, "SOURCE"},
  };
  for (const auto& c : cases) {
    // The lambda, called at once, appends --output, so that no case can write into the test's
    // working folder.
    TCliProcess run = Run([&] {
      std::vector<std::string> arguments = c.Arguments;
      arguments.insert(arguments.end(), {"--output", output_});
      return arguments;
    }());
    SCOPED_TRACE(::testing::PrintToString(c.Arguments));
    // Every bad argument gives exit status 2 and prints nothing on stdout.
    EXPECT_EQ(run.Wait(), 2);
    EXPECT_NE(run.Err().find(c.Says), std::string::npos) << run.Err();
    EXPECT_EQ(run.Out(), "");
  }
  // Checked after every case, so none of them created a file.
  EXPECT_TRUE(fs::is_empty(output_));
}

TEST_F(CliConvertTest, FailuresExitNonZeroWithTheReason) {
  // An output folder that takes no files: the encoder's reason.
  TCliProcess refused = Run({kSource, "--titles", "2", "--output", "/proc"});
  EXPECT_EQ(refused.Wait(), 1);
  EXPECT_NE(refused.Err().find("***Cannot do convert, error: /proc/Local_DVD"), std::string::npos) << refused.Err();
  EXPECT_EQ(refused.Out(), "");

  // No DVD there.
  TCliProcess missing = Run({temp_.Path() + "nothing", "--output", output_});
  EXPECT_EQ(missing.Wait(), 1);
  EXPECT_NE(missing.Err().find("No DVD title(s) found."), std::string::npos) << missing.Err();
  EXPECT_TRUE(fs::is_empty(output_));
}
