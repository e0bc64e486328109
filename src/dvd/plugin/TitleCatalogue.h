#pragma once
// The title records of the source named by the latest DVDEnumTitle call.
#include <optional>
#include <string>
#include <vector>

#include "dvd/TitleRecord.h"

// Reads every title of the source, in the disc's title order. A title whose
// title set cannot be read, or whose IFO data is inconsistent, has no record.
// Empty when the source or its video manager cannot be read.
std::vector<std::optional<TTitleRecord>> ReadTitleRecords(const std::string& path);
