#pragma once
// The source address that names one title with its choices: the input name
// the engine and the player open through the "opendvd:" reader.
#include <optional>
#include <string>
#include <vector>

#include "dvd/CatalogueEntry.h"
#include "dvd/TitleCatalogue.h"

constexpr const char* kDvdAddressPrefix = "opendvd:";

// titleNumber is the row's position + 1.
std::string SourceAddress(const std::string& sourcePath, int titleNumber, const TTitleChoices& choices);
// Clears the list and appends the address of every ticked row that has an
// entry, top to bottom; true when the list is not empty.
bool BuildSourceList(const TTitleCatalogue& catalogue, std::vector<std::string>& list);
// The address of the selected row, or nothing when it has no entry.
std::optional<std::string> BuildSelectedSource(const TTitleCatalogue& catalogue);
