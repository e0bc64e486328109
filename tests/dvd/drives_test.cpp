// Optical drives and the drive menu. The list comes from the override
// variable here, so no real drive is ever opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "dvd/DriveMenu.h"
#include "dvd/OpticalDrives.h"
#include "dvd/SampleManifest.h"

namespace {

// Sets the override for one test and restores what was there.
class TDrivesOverride {
 public:
  // Records any previous value before changing the variable, so the destructor can put it back. An
  // empty optional unsets the variable rather than setting it to an empty string.
  explicit TDrivesOverride(const std::optional<std::string>& value) {
    if (const char* old = std::getenv(kOpticalDrivesVariable)) old_ = old;
    if (value)
      setenv(kOpticalDrivesVariable, value->c_str(), 1);
    else
      unsetenv(kOpticalDrivesVariable);
  }
  // Puts back the state seen at construction: the old value if there was one, otherwise unset. All
  // tests in the process share one environment, so without this one test's drive list would carry
  // into the next.
  ~TDrivesOverride() {
    if (old_)
      setenv(kOpticalDrivesVariable, old_->c_str(), 1);
    else
      unsetenv(kOpticalDrivesVariable);
  }

 private:
  // Empty when the variable was unset at construction.
  std::optional<std::string> old_;
};

}  // namespace

TEST(OpticalDrives, OverrideListsItsPathsInOrder) {
  // The doubled colon makes an empty field, and the expected result shows it is skipped: four
  // fields give three paths.
  TDrivesOverride drives("/images/b.iso:/images/a.iso::/dvd/folder");
  std::vector<std::string> roots = {"kept"};
  // The paths are appended to the vector passed in, leaving "kept" in front. The return value is
  // the number of drives found, not the vector's new size.
  EXPECT_EQ(ListOpticalDrives(&roots), 3);
  EXPECT_EQ(roots, (std::vector<std::string>{"kept", "/images/b.iso", "/images/a.iso", "/dvd/folder"}));
  // Without a vector the call still counts the drives.
  EXPECT_EQ(ListOpticalDrives(), 3);
}

TEST(OpticalDrives, WithoutOverrideTheSysfsDrivesInNumberOrder) {
  TDrivesOverride drives(std::nullopt);
  std::vector<int> numbers;
  std::error_code error;
  // The error_code overload keeps a missing /sys/block from throwing. The loop then yields nothing
  // and the expected list is empty.
  for (const auto& item : std::filesystem::directory_iterator("/sys/block", error)) {
    const std::string name = item.path().filename();
    if (name.rfind("sr", 0) == 0) numbers.push_back(std::stoi(name.substr(2)));
  }
  // Sorted as numbers, so sr10 comes after sr2, which a sort by name would not give.
  std::sort(numbers.begin(), numbers.end());
  std::vector<std::string> expected;
  for (int number : numbers) expected.push_back("/dev/sr" + std::to_string(number));
  std::vector<std::string> roots;
  EXPECT_EQ(ListOpticalDrives(&roots), static_cast<int>(expected.size()));
  EXPECT_EQ(roots, expected);
}

TEST(DriveMenu, NoDriveGivesTheSingleDisabledItem) {
  // An empty override, unlike an unset one, gives no drives at all rather than a scan of
  // /sys/block.
  TDrivesOverride drives("");
  const TDriveMenu menu = BuildDriveMenu();
  EXPECT_EQ(menu.Caption, "No DVD Device found");
  EXPECT_FALSE(menu.Enabled);
  EXPECT_TRUE(menu.Items.empty());
}

TEST(DriveMenu, CaptionsCarryTheVolumeLabelOrNoCdPresent) {
  const TJson& disc = SampleDisc("pal_ntsc");
  const std::string iso = kSamplesDir + disc["iso"].str();
  const std::string folder = kSamplesDir + disc["folder"].str();
  const std::string missing = "/nonexistent/sr9";
  TDrivesOverride drives(iso + ":" + folder + ":" + missing);

  const TDriveMenu menu = BuildDriveMenu();
  EXPECT_EQ(menu.Caption, "Select DVD Device");
  EXPECT_TRUE(menu.Enabled);
  ASSERT_EQ(menu.Items.size(), 3u);
  EXPECT_EQ(menu.Items[0].Caption, iso + " [" + disc["volume_label"].str() + "]");
  EXPECT_EQ(menu.Items[1].Caption, folder + " [No CD Present]");
  EXPECT_EQ(menu.Items[2].Caption, missing + " [No CD Present]");
  // Each caption must lead back to its root through the same parser the menu's callers use.
  for (const TDriveMenuItem& item : menu.Items) EXPECT_EQ(DriveRootFromCaption(item.Caption), item.Root);
}

TEST(DriveMenu, RootIsTheCaptionWithoutAcceleratorsUpToTheLabel) {
  // A single ampersand is dropped as an accelerator mark and a doubled one stands for a literal
  // ampersand. Only the last bracketed label is cut, so a bracket inside the path survives, and an
  // empty label is cut too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/dev/sr0 [MOVIE]", "/dev/sr0"},
      {"&/dev/sr1 [No CD Present]", "/dev/sr1"},
      {"/dev/s&r0 [MOVIE]", "/dev/sr0"},
      {"/mnt/Tom && Jerry [DISC]", "/mnt/Tom & Jerry"},
      {"/movies/Film [2001] [No CD Present]", "/movies/Film [2001]"},
      {"/dev/sr0 []", "/dev/sr0"},
  };
  for (const auto& [caption, root] : cases) EXPECT_EQ(DriveRootFromCaption(caption), root) << caption;
}
