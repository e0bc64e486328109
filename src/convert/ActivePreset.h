#pragma once
// The active preset: the chosen format of the chosen class, with that
// format's chosen preset, as kept in TGlobalVars. Each class keeps its own
// format and each format its own preset, so switching loses no choice.
#include <cstdint>
#include <string>

#include "app/GlobalVars.h"
#include "convert/FormatCatalogue.h"

// The field that keeps the chosen format of a class; nullptr out of range.
uint8_t TGlobalVars::*ClassFormatField(int formatClass);

// The format of the chosen class, or nullptr when the class or its format
// number is out of range.
const TOutputFormat* ActiveFormat(const TGlobalVars& vars);
// The stored preset index of the active format (not range-checked: a stored
// index may lie outside the list); -1 without an active format.
int32_t ActivePresetIndex(const TGlobalVars& vars);
// The text of the active preset; empty when there is none or the stored
// index is outside the list.
std::string ActivePresetText(const TGlobalVars& vars);

// The file extension of the active format (".avi"); empty when the class or
// the format number is out of range.
std::string OutputExtension(const TGlobalVars& vars);

// Makes the format the active one: its class, and the class's format number.
// The format's preset index stays as it is.
void ChooseFormat(TGlobalVars& vars, const TOutputFormat& format);
