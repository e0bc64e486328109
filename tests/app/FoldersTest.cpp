/*
 * Checks where the program finds its folders: paths under the executable's folder, the
 * configuration folder from XDG_CONFIG_HOME or HOME, the documents folder with its chain of
 * fallbacks, and the per-program data folder. The fixture points HOME at a fresh temporary folder
 * and unsets XDG_CONFIG_HOME for each test, restoring both afterwards, so the real user's folders
 * are neither read nor changed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "support/TempFolder.h"
#include "app/Folders.h"

namespace {

// Points HOME and XDG_CONFIG_HOME at a temporary folder for one test.
class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_home_ = Saved("HOME");
    saved_config_ = Saved("XDG_CONFIG_HOME");
    setenv("HOME", Home().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    Restore("HOME", saved_home_);
    Restore("XDG_CONFIG_HOME", saved_config_);
  }
  std::string Home() const { return temp_.Path() + "home"; }

 private:
  // Keeps an unset variable apart from an empty one, so Restore can unset it again rather than
  // leave it set to empty text.
  static std::optional<std::string> Saved(const char* name) {
    const char* value = getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  TTempFolder temp_;
  std::optional<std::string> saved_home_, saved_config_;
};

}  // namespace

TEST(PathJoin, AddsOneSlash) {
  EXPECT_EQ(PathJoin("/a/b", "c.txt"), "/a/b/c.txt");
  EXPECT_EQ(PathJoin("/a/b/", "c.txt"), "/a/b/c.txt");
  EXPECT_EQ(IncludeTrailingSlash("/"), "/");
}

TEST(ProgramFolders, HangOffTheExecutableFolder) {
  const std::string exe = ExecutableFolder();
  ASSERT_TRUE(exe.ends_with('/'));
  // /proc/self/exe names the running test binary, so the expected folder is its resolved parent
  // plus a trailing slash.
  EXPECT_EQ(std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/", exe);
  EXPECT_EQ(LibraryFolder(), exe + "lib");
  EXPECT_EQ(SoundFolder(), exe + "sounds/");
  EXPECT_EQ(ResourceFolder("blue"), exe + "sounds/blue/");
}

// Without XDG_CONFIG_HOME the folder is HOME/.config; an absolute value is used without its
// trailing slash, a relative one is ignored.
TEST_F(FoldersTest, AppDataFollowsXdgConfigHome) {
  EXPECT_EQ(AppDataFolder(), Home() + "/.config");
  setenv("XDG_CONFIG_HOME", "/srv/conf/", 1);
  EXPECT_EQ(AppDataFolder(), "/srv/conf");
  setenv("XDG_CONFIG_HOME", "relative/conf", 1);  // invalid by the XDG rules
  EXPECT_EQ(AppDataFolder(), Home() + "/.config");
}

TEST_F(FoldersTest, DocumentFolderFallsBackStepByStep) {
  std::filesystem::create_directories(Home());
  EXPECT_EQ(DocumentFolder(), Home());

  std::filesystem::create_directories(Home() + "/Documents");
  EXPECT_EQ(DocumentFolder(), Home() + "/Documents");

  std::filesystem::create_directories(Home() + "/.config");
  std::filesystem::create_directories(Home() + "/Papiere \"neu\"");
  WriteText(Home() + "/.config/user-dirs.dirs",
            "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
            "XDG_DOCUMENTS_DIR=\"$HOME/Papiere \\\"neu\\\"\"\n");
  EXPECT_EQ(DocumentFolder(), Home() + "/Papiere \"neu\"");

  setenv("HOME", (Home() + "/missing").c_str(), 1);
  EXPECT_EQ(DocumentFolder(), "/");
}

// Each slash becomes a blank so the name stays one folder; making it again returns the same path.
TEST_F(FoldersTest, DataFolderIsCreatedWithBlanksForSlashes) {
  const std::string appData = Home() + "/.config";
  EXPECT_EQ(DataFolderName(appData, "Vantora A/B/C"), appData + "/Vantora A B C/");

  const std::string folder = MakeDataFolder(appData, "Vantora A/B");
  EXPECT_EQ(folder, appData + "/Vantora A B/");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(MakeDataFolder(appData, "Vantora A/B"), folder);  // existing folder
}

// When the folder cannot be made, the parent path given is returned, with a trailing slash.
TEST_F(FoldersTest, DataFolderFallsBackToAppDataWhenItCannotBeMade) {
  // A file where a folder on the way should be: not even root can create it.
  std::filesystem::create_directories(Home());
  WriteText(Home() + "/blocked", "");
  EXPECT_EQ(MakeDataFolder(Home() + "/blocked/config", "Vantora"), Home() + "/blocked/config/");
  WriteText(Home() + "/Vantora", "");
  EXPECT_EQ(MakeDataFolder(Home(), "Vantora"), Home() + "/");
}
