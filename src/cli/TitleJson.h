#pragma once
// A title record as a JSON object whose keys are the record's field names.
#include <string>

#include "dvd/TitleRecord.h"

std::string TitleJson(const TTitleRecord& record);
