#pragma once
// The computer's optical drives: device nodes from sysfs (/sys/block/sr*),
// in drive number order. VANTORA_OPTICAL_DRIVES, a colon-separated list of
// paths (device nodes, images or folders), replaces the list when it is set.
#include <optional>
#include <string>
#include <vector>

constexpr const char* kOpticalDrivesVariable = "VANTORA_OPTICAL_DRIVES";

// Appends the root of every optical drive to roots (when given) and returns
// how many there are.
int ListOpticalDrives(std::vector<std::string>* roots = nullptr);
// The volume label of the medium at root, or nothing when it cannot be read
// (no disc, no readable file system, not a device or image).
std::optional<std::string> VolumeLabel(const std::string& root);
