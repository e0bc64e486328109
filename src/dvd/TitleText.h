#pragma once
// The texts a title shows in the title list and in the title report.
#include <string>
#include <vector>

#include "dvd/TitleRecord.h"

// Seconds truncated to whole seconds as "HH:MM:SS" (hours keep growing past 99).
std::string LengthText(double seconds);
// Reads a Length text back into whole seconds; -1 when it is not one.
int LengthSeconds(const std::string& text);
// "ID[0x80], en": a stream's ID and language code as the list columns show them.
std::string StreamColumnText(int id, const std::string& langCode);
// Row captions: "Title_01" for a valid title, "Title #2 is invalid" otherwise.
std::string TitleCaption(int titleNumber);
std::string InvalidTitleCaption(int titleNumber);

// The report of one title (index 0-based) as the log gets it, one line each.
std::vector<std::string> TitleReportLines(int index, const TTitleRecord& record);
