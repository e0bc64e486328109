/*
 * Checks the settings file ~system.dat in the data folder: creation with defaults, how stored
 * values are read, saving that rewrites only its own keys, window positions kept on the screen,
 * and failed loads and saves that report the file and leave the old one intact. Each test gets a
 * temporary data folder and default settings with /docs as the documents folder.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "support/TempFolder.h"
#include "app/IniFile.h"
#include "app/Settings.h"

void PrintTo(const TWindowPlacement& p, std::ostream* out) {
  *out << "{" << p.Left << ", " << p.Top << ", " << p.Width << ", " << p.Height << (p.Maximized ? ", max}" : "}");
}

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // /docs is the documents folder passed in, which is why LastOpenDir and OutputFileDir default to
  // it.
  void SetUp() override {
    ASSERT_FALSE(temp_.Path().empty());
    vars_.DataDir = temp_.Path();
    SetDefaultSettings(vars_, "/docs");
  }
  std::string File() const { return temp_.Path() + "~system.dat"; }
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp_.Path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  TTempFolder temp_;
  TGlobalVars vars_;
};

// The window's own placement when restoring; its size 848 x 585 is kept whatever size is stored.
const TWindowPlacement kMainWindow{100, 100, 848, 585, false};

// Runs in a child process: saves with files limited to `bytes` and exits 0
// when the save reported its failure.
[[noreturn]] void SaveWithFileSizeLimit(const TGlobalVars& vars, rlim_t bytes) {
  // Runs in the death-test child: with SIGXFSZ ignored, a write past the limit fails with an error
  // instead of killing the process, so SaveSettings sees it, and the parent matches the message
  // printed to stderr.
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
  const TResult<void> saved = SaveSettings(vars);
  fprintf(stderr, "%s\n", saved.Error().c_str());
  _exit(saved.Ok() ? 1 : 0);
}

}  // namespace

// A missing file makes LoadSettings return false and is written at once from the values in memory,
// every [System] key in a fixed order; loading it again returns true with the same values.
TEST_F(SettingsTest, MissingFileIsCreatedWithEveryKeyInOrder) {
  vars_.OutputFormatClass = 2;
  const TResult<bool> loaded = LoadSettings(vars_);
  ASSERT_TRUE(loaded.Ok()) << loaded.Error();
  EXPECT_FALSE(loaded.Value());

  std::string expected = "[System]\nLastOpenDir=/docs\nOutputFileDir=/docs\nOutputFormatClass=2\n";
  for (const char* line :
       {"OutputAudioFormat=0", "OutputVideoFormat=0", "OutputDeviceFormat=0", "OutputWAVPreset=3",
        "OutputMP3Preset=2", "OutputWMAPreset=1", "OutputOGGPreset=3", "OutputM4APreset=0", "OutputAACPreset=3",
        "OutputFLACPreset=5", "OutputMP2Preset=0", "OutputAVIPreset=3", "OutputMP4Preset=3", "OutputFLVPreset=1",
        "OutputSWFPreset=1", "OutputMPEGPreset=5", "OutputRMPreset=1", "OutputWMVPreset=16", "OutputMOVPreset=7",
        "Output3GPPreset=2", "OutputiPodPreset=5", "OutputiPhonePreset=1", "OutputAppleTVPreset=1",
        "OutputPSPPreset=1", "OutputBlackBerryPreset=1", "OutputMobilePhonePreset=1", "OutputiPadPreset=0",
        "Volume=100", "PlayASoundWhenFinished=0", "ShutDownWhenFinished=0"})
    expected += std::string(line) + "\n";
  EXPECT_EQ(ReadText(File()), expected);

  TGlobalVars again;
  again.DataDir = vars_.DataDir;
  const TResult<bool> reloaded = LoadSettings(again);
  ASSERT_TRUE(reloaded.Ok());
  EXPECT_TRUE(reloaded.Value());
  EXPECT_EQ(again.OutputWMVPreset, 16);
  EXPECT_EQ(again.OutputFormatClass, 2);
  EXPECT_EQ(again.LastOpenDir, "/docs");
}

// Each case writes one line under a lower-case section over the defaults. Numbers may be decimal
// or 0x / 0X hexadecimal; byte fields keep their low 8 bits (258 gives 2, -1 gives 255); text that
// is not wholly a number or does not fit 32 bits leaves the default; a line without '=' is no key.
TEST_F(SettingsTest, StoredValuesAreReadByTheirEncoding) {
  const struct {
    const char* stored;
    std::function<bool(const TGlobalVars&)> holds;
  } cases[] = {
      {"OutputFormatClass=258", [](const TGlobalVars& v) { return v.OutputFormatClass == 2; }},
      {"outputaudioformat=-1", [](const TGlobalVars& v) { return v.OutputAudioFormat == 255; }},
      {"Volume=0x40", [](const TGlobalVars& v) { return v.Volume == 64; }},
      {"Volume=0X4a", [](const TGlobalVars& v) { return v.Volume == 74; }},
      {"Volume=loud", [](const TGlobalVars& v) { return v.Volume == 100; }},
      {"Volume=0x", [](const TGlobalVars& v) { return v.Volume == 100; }},
      {"Volume=12 dB", [](const TGlobalVars& v) { return v.Volume == 100; }},
      {"Volume=99999999999", [](const TGlobalVars& v) { return v.Volume == 100; }},
      {"Volume=-2147483648", [](const TGlobalVars& v) { return v.Volume == INT32_MIN; }},
      {"Volume=", [](const TGlobalVars& v) { return v.Volume == 100; }},
      {"PlayASoundWhenFinished=2", [](const TGlobalVars& v) { return v.PlayASoundWhenFinished; }},
      {"ShutDownWhenFinished=yes", [](const TGlobalVars& v) { return !v.ShutDownWhenFinished; }},
      {"OutputFileDir=  /media/out dir/ ", [](const TGlobalVars& v) { return v.OutputFileDir == "/media/out dir/"; }},
      {"OutputFileDir=", [](const TGlobalVars& v) { return v.OutputFileDir.empty(); }},
      {"OutputFileDir", [](const TGlobalVars& v) { return v.OutputFileDir == "/docs"; }},
  };
  for (const auto& c : cases) {
    TGlobalVars vars = vars_;
    WriteText(File(), std::string("[system]\n") + c.stored + "\n");
    const TResult<bool> loaded = LoadSettings(vars);
    ASSERT_TRUE(loaded.Ok() && loaded.Value()) << c.stored;
    EXPECT_TRUE(c.holds(vars)) << c.stored;
  }
}

// PlayASoundWhenFinished=2 loads as true and is saved back as 1 on its own line; the unknown key
// keeps its blanks and the comment and other sections stay unchanged.
TEST_F(SettingsTest, SaveRewritesOnlyItsOwnKeys) {
  WriteText(File(),
            "; user notes\n[System]\nPlayASoundWhenFinished=2\nFutureOption=  spaced value \n"
            "[Form]\nx=5\n[Plugins]\nPath=/opt/x\n");
  ASSERT_TRUE(LoadSettings(vars_).Ok());
  ASSERT_TRUE(vars_.PlayASoundWhenFinished);
  vars_.Volume = 55;
  const TResult<void> saved = SaveSettings(vars_);
  ASSERT_TRUE(saved.Ok()) << saved.Error();

  const std::string text = ReadText(File());
  const TIniFile ini = TIniFile::Parse(text);
  EXPECT_EQ(ini.ReadValue("System", "PlayASoundWhenFinished"), "1");
  EXPECT_EQ(ini.ReadValue("System", "Volume"), "55");
  EXPECT_NE(text.find("FutureOption=  spaced value \n"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("; user notes\n[System]\nPlayASoundWhenFinished=1\n")) << text;
  EXPECT_NE(text.find("[Form]\nx=5\n[Plugins]\nPath=/opt/x\n"), std::string::npos) << text;
}

// A linear congruential sequence gives 4096 repeatable bytes from the seed's top byte, CR turned
// into LF; the malformed lines appended after it must yield no setting, and saving keeps all of it
// at the front.
TEST_F(SettingsTest, GarbageFileIsReadAsDefaultsAndKept) {
  std::string garbage;
  uint32_t seed = 12345;
  for (int i = 0; i < 4096; ++i) {
    seed = seed * 1103515245 + 12345;
    const char c = static_cast<char>(seed >> 24);
    garbage += c == '\r' ? '\n' : c;
  }
  garbage += "\n=\n[\n]\n[System\nVolume\n==5\n";
  WriteText(File(), garbage);
  const TResult<bool> loaded = LoadSettings(vars_);
  ASSERT_TRUE(loaded.Ok());
  EXPECT_TRUE(loaded.Value());
  EXPECT_EQ(vars_.Volume, 100);
  EXPECT_EQ(vars_.OutputAVIPreset, 3);
  ASSERT_TRUE(SaveSettings(vars_).Ok());
  EXPECT_TRUE(ReadText(File()).starts_with(garbage));
}

// On a 1920 x 1080 screen x 5000 moves to 1920 - 848 = 1072, y -40 to 0 and y 900 to 1080 - 585 =
// 495. The clamp uses the stored size, so 3000 x 2000 or extreme values end at 0, 0, and width
// -500 leaves x 1800; absent or unreadable keys keep the window's own values.
TEST_F(SettingsTest, RestoredWindowsStayOnTheScreen) {
  const struct {
    const char* stored;
    TWindowPlacement expected;
  } cases[] = {
      {"x=5000\ny=10\nwidth=848\nheight=585", {1072, 10, 848, 585, false}},
      {"x=20\ny=-40\nwidth=848\nheight=585\nmaximized=1", {20, 0, 848, 585, true}},
      {"x=300\ny=900\nwidth=848\nheight=585", {300, 1080 - 585, 848, 585, false}},
      {"x=300\ny=200\nwidth=3000\nheight=2000", {0, 0, 848, 585, false}},  // stored size only keeps it on screen
      {"x=2147483647\ny=-2147483648\nwidth=2147483647\nheight=585", {0, 0, 848, 585, false}},
      {"x=1800\ny=0\nwidth=-500\nheight=585", {1800, 0, 848, 585, false}},
      {"y=7", {100, 7, 848, 585, false}},  // absent keys: the window's own
      {"x=junk\nmaximized=junk", {100, 100, 848, 585, false}},
  };
  for (const auto& c : cases) {
    WriteText(File(), std::string("[System]\nVolume=1\n[Form]\n") + c.stored + "\n");
    EXPECT_EQ(RestoreWindowPos(vars_, "Form", kMainWindow, 1920, 1080), c.expected) << c.stored;
  }
  // With no file the given placement is clamped, and maximized is set only by a stored
  // maximized=1.
  std::filesystem::remove(File());
  EXPECT_EQ(RestoreWindowPos(vars_, "Form", {-50, 2000, 848, 585, true}, 1920, 1080),
            (TWindowPlacement{0, 1080 - 585, 848, 585, false}));
}

// Each window writes its own section; saving Form again replaces its values in place, in the order
// x, y, height, width, maximized, and [System] is left as it was.
TEST_F(SettingsTest, SavedWindowPositionsRoundTrip) {
  ASSERT_TRUE(LoadSettings(vars_).Ok());
  ASSERT_TRUE(SaveWindowPos(vars_, "Form", {12, 34, 848, 585, false}).Ok());
  ASSERT_TRUE(SaveWindowPos(vars_, "FormLog", {700, 50, 500, 400, true}).Ok());
  ASSERT_TRUE(SaveWindowPos(vars_, "Form", {13, 35, 848, 585, false}).Ok());
  const std::string text = ReadText(File());
  EXPECT_NE(text.find("[Form]\nx=13\ny=35\nheight=585\nwidth=848\nmaximized=0\n"), std::string::npos) << text;
  EXPECT_EQ(RestoreWindowPos(vars_, "FormLog", kMainWindow, 1920, 1080), (TWindowPlacement{700, 50, 848, 585, true}));
  EXPECT_EQ(TIniFile::Parse(text).ReadValue("System", "Volume"), "100");
}

// The data folder runs through a plain file, so the settings file can neither be read nor made;
// the error names its full path.
TEST_F(SettingsTest, UnwritableDataFolderIsReported) {
  WriteText(temp_.Path() + "plainfile", "");
  vars_.DataDir = temp_.Path() + "plainfile/Vantora/";
  const TResult<bool> loaded = LoadSettings(vars_);
  ASSERT_FALSE(loaded.Ok());
  EXPECT_EQ(loaded.Error(), "Unable to write to " + vars_.DataDir + "~system.dat");
  EXPECT_FALSE(SaveWindowPos(vars_, "Form", kMainWindow).Ok());
}

// A folder in the file's place is left standing and loading reports it like an unwritable file.
TEST_F(SettingsTest, FolderInPlaceOfTheFileIsNeitherReadNorReplaced) {
  std::filesystem::create_directory(File());
  const TResult<bool> loaded = LoadSettings(vars_);
  ASSERT_FALSE(loaded.Ok());
  EXPECT_EQ(loaded.Error(), "Unable to write to " + File());
  EXPECT_TRUE(std::filesystem::is_directory(File()));
  EXPECT_EQ(FolderEntries().size(), 1u);  // no temporary file left behind
}

TEST_F(SettingsTest, FailedSaveLeavesTheOldFileIntact) {
  ASSERT_TRUE(LoadSettings(vars_).Ok());
  const std::string before = ReadText(File());

  // A value no line can hold fails the save before anything is written.
  vars_.OutputFileDir = "/media/new\nline/";
  EXPECT_EQ(SaveSettings(vars_).Error(), "Unable to write to " + File());
  EXPECT_EQ(ReadText(File()), before);
  // A value a line can hold, so the next save fails only through the size limit.
  vars_.OutputFileDir = "/media/out/";

  // The disk refuses the bytes half way (a file size limit binds root too).
  EXPECT_EXIT(SaveWithFileSizeLimit(vars_, 64), ::testing::ExitedWithCode(0),
              "Unable to write to .*~system\\.dat");
  // 64 bytes cannot hold the settings text, so the write fails partway; the old file is still
  // whole and no other entry remains.
  EXPECT_EQ(ReadText(File()), before);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"~system.dat"});
}
