#pragma once
// The file behind an output name: the name itself, the part after
// "unicode:utf8:" or "file:", or "" for a name another protocol serves.
#include <string>

std::string PlainFileName(const std::string& name);
