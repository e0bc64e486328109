/*
 * Tests for naming a conversion's output file. OutputBaseName turns the disc's volume label, or a
 * fixed name for a disc that is not local, into a file name: characters that paths cannot hold
 * become underscores, the last dotted suffix is dropped and the extension is appended.
 * OutputFilePath puts that name in the output folder and, when anything already exists there, adds
 * the lowest free "(n)". The fixture's helper creates a file, so each later call sees that name as
 * taken.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "support/TempFolder.h"
#include "convert/OutputName.h"

namespace {

// Each test gets its own temporary folder, and its Path() ends with a separator.
class OutputNameTest : public ::testing::Test {
 protected:
  // Stops a test early if no folder was made, so nothing is written relative to the working
  // directory.
  void SetUp() override { ASSERT_FALSE(temp_.Path().empty()); }

  // What the engine would do with the chosen path: create the file.
  void Create(const std::string& path) { WriteText(path, "converted"); }

  TTempFolder temp_;
};

// A local disc labelled MY_MOVIE, shared by the tests that need an ordinary name.
const TOutputNameSource Disc{true, "MY_MOVIE"};

}  // namespace

// "A.B.C" loses only its last suffix and becomes "A.B". "VOL/2.0" has its slash replaced and ".0"
// dropped, giving "VOL_2". Percent signs stay as they are, and with no label the name is "No CD
// Present". When the first flag is false the label is ignored and "Local_DVD" is used.
TEST(OutputBaseName, LabelOrLocalDvdWithTheFormatsExtension) {
  struct {
    TOutputNameSource Source;
    const char* Extension;
    const char* Name;
  } const cases[] = {
      {{true, "MY_MOVIE"}, ".avi", "MY_MOVIE.avi"},
      {{true, "SHOW: PART 1"}, ".avi", "SHOW_ PART 1.avi"},
      {{true, "a\\b/c:d*e?f\"g<h>i|j"}, ".mkv", "a_b_c_d_e_f_g_h_i_j.mkv"},
      {{true, "MOVIE.DISC1"}, ".mp4", "MOVIE.mp4"},
      {{true, "A.B.C"}, ".mp3", "A.B.mp3"},
      {{true, "VOL/2.0"}, ".avi", "VOL_2.avi"},
      {{true, "100%"}, ".avi", "100%.avi"},
      {{true, "%s%d"}, ".avi", "%s%d.avi"},
      {{true, std::nullopt}, ".avi", "No CD Present.avi"},
      {{true, "MY_MOVIE"}, "", "MY_MOVIE"},
      {{true, "MOVIE.DISC1"}, "", "MOVIE"},
      {{false, "MY_MOVIE"}, ".mp3", "Local_DVD.mp3"},
      {{false, std::nullopt}, ".mpg", "Local_DVD.mpg"},
  };
  // The label, or "(none)", is printed so a failing row can be told apart.
  for (const auto& c : cases)
    EXPECT_EQ(OutputBaseName(c.Source, c.Extension), c.Name) << c.Source.VolumeLabel.value_or("(none)");
}

TEST_F(OutputNameTest, RepeatedConversionsIntoOneFolderCountUp) {
  const std::string folder = temp_.Path();
  // Creating each result takes that name, so the next call moves on: no number, then (1), then
  // (2).
  for (const char* expected : {"MY_MOVIE.avi", "MY_MOVIE(1).avi", "MY_MOVIE(2).avi"}) {
    const TResult<std::string> path = OutputFilePath(Disc, folder, ".avi");
    ASSERT_TRUE(path.Ok()) << path.Error();
    EXPECT_EQ(path.Value(), folder + expected);
    Create(path.Value());
  }
}

TEST_F(OutputNameTest, FolderGetsItsSlashAndAGapIsFilledFirst) {
  // Drops the trailing separator, so the result shows that OutputFilePath adds it back.
  const std::string folder = temp_.Path().substr(0, temp_.Path().size() - 1);
  Create(folder + "/Local_DVD.mp3");
  Create(folder + "/Local_DVD(2).mp3");
  const TResult<std::string> path = OutputFilePath({false, std::nullopt}, folder, ".mp3");
  ASSERT_TRUE(path.Ok()) << path.Error();
  // (1) is picked although (2) exists, so numbering fills the lowest gap instead of going past the
  // highest number.
  EXPECT_EQ(path.Value(), folder + "/Local_DVD(1).mp3");
}

TEST_F(OutputNameTest, PercentInTheLabelIsLiteralInNumberedNames) {
  Create(temp_.Path() + "100%d.avi");
  // "%d" in the label must come through as literal text once "(1)" is added.
  const TResult<std::string> path = OutputFilePath({true, "100%d"}, temp_.Path(), ".avi");
  ASSERT_TRUE(path.Ok()) << path.Error();
  EXPECT_EQ(path.Value(), temp_.Path() + "100%d(1).avi");
}

// A folder or a dangling link under the name is as much in the way as a file:
// the engine would fail on the one and write through the other.
TEST_F(OutputNameTest, AnythingAtThePathCountsAsTaken) {
  std::filesystem::create_directory(temp_.Path() + "MY_MOVIE.avi");
  std::filesystem::create_symlink(temp_.Path() + "missing", temp_.Path() + "MY_MOVIE(1).avi");
  const TResult<std::string> path = OutputFilePath(Disc, temp_.Path(), ".avi");
  ASSERT_TRUE(path.Ok()) << path.Error();
  EXPECT_EQ(path.Value(), temp_.Path() + "MY_MOVIE(2).avi");
  // The link's target must still be missing, so checking the name did not create anything through
  // the link.
  EXPECT_FALSE(std::filesystem::exists(temp_.Path() + "missing"));
}

TEST_F(OutputNameTest, NamesThatWouldBeFoldersAreNumbered) {
  // With no extension, "" and ".." would name the folder itself or its parent.
  for (const char* label : {"", ".."}) {
    const TResult<std::string> path = OutputFilePath({true, label}, temp_.Path(), "");
    ASSERT_TRUE(path.Ok()) << path.Error();
    EXPECT_NE(path.Value(), temp_.Path()) << label;
    EXPECT_FALSE(std::filesystem::exists(path.Value())) << path.Value();
    // The temporary path ends with a separator, so its parent_path is the folder itself; equality
    // means the result lies directly inside it.
    EXPECT_EQ(std::filesystem::path(path.Value()).parent_path(), std::filesystem::path(temp_.Path()).parent_path());
  }
}

TEST_F(OutputNameTest, EveryNumberTakenIsRefusedAndNothingIsTouched) {
  Create(temp_.Path() + "MY_MOVIE.avi");
  for (int number = 1; number <= MaxOutputNameNumber; ++number) {
    const std::string path = temp_.Path() + "MY_MOVIE(" + std::to_string(number) + ").avi";
    // O_EXCL makes setup fail if a name were already taken, so every number from 1 to
    // MaxOutputNameNumber is really filled.
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    close(fd);
  }
  const TResult<std::string> path = OutputFilePath(Disc, temp_.Path(), ".avi");
  ASSERT_FALSE(path.Ok()) << path.Value();
  // The refusal has to name the base file and the highest number, 32767.
  EXPECT_NE(path.Error().find("MY_MOVIE.avi"), std::string::npos) << path.Error();
  EXPECT_NE(path.Error().find("32767"), std::string::npos) << path.Error();
  // The existing file keeps its content, and no number above the limit is tried.
  EXPECT_EQ(ReadText(temp_.Path() + "MY_MOVIE.avi"), "converted");
  EXPECT_FALSE(std::filesystem::exists(temp_.Path() + "MY_MOVIE(32768).avi"));
}

TEST(OutputFilePath, EmptyFolderIsRefused) {
  const TResult<std::string> path = OutputFilePath(Disc, "", ".avi");
  ASSERT_FALSE(path.Ok());
  EXPECT_EQ(path.Error(), "No output folder is set.");
}
