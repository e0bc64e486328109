#pragma once
// Option names and values of the older library generation that presets and
// option blocks still use, and their successors in the linked FFmpeg (the
// libx264 private options, x264-params, renamed codecs). A preset must never
// fail only because an option was renamed.
#include <string>
#include <vector>

struct TOptionPair {
  std::string Name;
  std::string Value;
};

// Values that several legacy lines combine into one successor value.
struct TLegacyState {
  std::string DeblockAlpha = "0";
  std::string DeblockBeta = "0";
  std::string PsyRD = "1.0";
  std::string PsyTrellis = "0.0";
};

// True when name=value is a legacy option; successors then holds what
// replaces it (empty when the option has no successor and is dropped).
// False leaves the option as it stands.
bool TranslateLegacyOption(const std::string& name, const std::string& value, TLegacyState& state,
                           std::vector<TOptionPair>& successors);

// "name=value" texts of the successors, joined by ", " ("nothing" when none);
// used by the verbose log line that reports each translation.
std::string DescribeSuccessors(const std::vector<TOptionPair>& successors);

// The codec that stands in for a codec name the linked libraries lack
// ("libfaac" -> "aac"); the name itself when the libraries have it or no
// successor is known.
std::string CodecSuccessor(const std::string& name);
