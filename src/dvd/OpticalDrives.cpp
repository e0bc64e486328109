/*
 * Finds the optical drives and reads the label of the medium in one. ListOpticalDrives takes the
 * paths of the environment variable when it is set, split by SplitPaths, or else the sr block
 * devices listed in sysfs, and appends them to the caller's vector. VolumeLabel opens a root
 * without blocking and asks libblkid for the file system label.
 */
#include "dvd/OpticalDrives.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

std::vector<std::string> SplitPaths(const std::string& text) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  // Empty pieces are skipped, so "a::b:" gives "a" and "b" and an empty text gives no paths. The
  // loop runs once past the last colon so that the final piece is taken.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(':', start), text.size());
    if (end > start) paths.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

// sr0, sr1, ... sr10 in number order, as /dev nodes.
std::vector<std::string> SysfsDrives() {
  std::vector<int> numbers;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator("/sys/block", error)) {
    const std::string name = item.path().filename().string();
    if (name.size() > 2 && name.compare(0, 2, "sr") == 0 &&
        std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      numbers.push_back(std::atoi(name.c_str() + 2));
  }
  // Sorted as numbers, so sr2 comes before sr10, which a text sort would reverse.
  std::sort(numbers.begin(), numbers.end());
  std::vector<std::string> roots;
  for (int number : numbers) roots.push_back("/dev/sr" + std::to_string(number));
  return roots;
}

}  // namespace

int ListOpticalDrives(std::vector<std::string>* roots) {
  // A variable that is set but empty still replaces the sysfs list, giving no drives.
  const char* override = std::getenv(kOpticalDrivesVariable);
  const std::vector<std::string> found = override ? SplitPaths(override) : SysfsDrives();
  if (roots) roots->insert(roots->end(), found.begin(), found.end());
  return static_cast<int>(found.size());
}

std::optional<std::string> VolumeLabel(const std::string& root) {
  // Non-blocking, so that an empty drive reports at once instead of trying
  // to close its tray or waiting for a disc.
  const int fd = open(root.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> label;
  if (blkid_probe probe = blkid_new_probe()) {
    if (blkid_probe_set_device(probe, fd, 0, 0) == 0) {
      blkid_probe_enable_superblocks(probe, 1);
      blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE);
      // Any probe result other than 0 leaves the label as nothing, while a found file system
      // without a label gives an empty string.
      if (blkid_do_safeprobe(probe) == 0) {
        const char* value = nullptr;
        std::size_t size = 0;
        label = blkid_probe_lookup_value(probe, "LABEL", &value, &size) == 0 && value ? std::string(value)
                                                                                     : std::string();
      }
    }
    blkid_free_probe(probe);
  }
  close(fd);
  return label;
}
