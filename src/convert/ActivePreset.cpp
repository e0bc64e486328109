/*
 * Reads and sets the active output format and preset kept in TGlobalVars. ClassFormatField maps a
 * class number to the member pointer of that class's format field. ActiveFormat follows that
 * pointer to an entry of the catalogue. The preset functions then read the index through that
 * format's own PresetIndex member pointer.
 */
#include "convert/ActivePreset.h"

#include <array>

namespace {

// In class order: video, device, audio.
constexpr std::array<uint8_t TGlobalVars::*, FormatClassCount> ClassFormatFields = {
    &TGlobalVars::OutputVideoFormat, &TGlobalVars::OutputDeviceFormat, &TGlobalVars::OutputAudioFormat};

}  // namespace

uint8_t TGlobalVars::*ClassFormatField(int formatClass) {
  // A class out of range, such as -1 or 3, gives nullptr, so the array is never indexed past its
  // end.
  return formatClass >= 0 && formatClass < FormatClassCount ? ClassFormatFields[formatClass] : nullptr;
}

const TOutputFormat* ActiveFormat(const TGlobalVars& vars) {
  // The class comes from vars, then the format number through the member pointer; FindOutputFormat
  // range-checks that number.
  const auto field = ClassFormatField(vars.OutputFormatClass);
  return field ? FindOutputFormat(vars.OutputFormatClass, vars.*field) : nullptr;
}

int32_t ActivePresetIndex(const TGlobalVars& vars) {
  const TOutputFormat* format = ActiveFormat(vars);
  return format ? vars.*(format->PresetIndex) : -1;
}

std::string ActivePresetText(const TGlobalVars& vars) {
  const TOutputFormat* format = ActiveFormat(vars);
  return format ? PresetText(*format, vars.*(format->PresetIndex)) : std::string();
}

std::string OutputExtension(const TGlobalVars& vars) {
  const TOutputFormat* format = ActiveFormat(vars);
  return format ? format->Extension : std::string();
}

void ChooseFormat(TGlobalVars& vars, const TOutputFormat& format) {
  vars.OutputFormatClass = format.Class;
  vars.*ClassFormatField(format.Class) = format.Number;
}
