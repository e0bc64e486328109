/*
 * Translates option names and values that libraries no longer accept into their successors, using
 * fixed tables. The tables cover plain renames, single bits of "flags"/"flags2", motion estimation
 * method names, partition lists, and a rate-control equation. Paired values such as deblock
 * alpha/beta and psy rd/trellis are kept in the caller's TLegacyState, so each half emits the
 * whole combined option. A false return means the name is not legacy, or the value is left for the
 * generic setter to judge. DescribeSuccessors builds the log text, and CodecSuccessor maps codec
 * names the linked libraries cannot find.
 */
#include "engine/LegacyOptions.h"

#include <algorithm>

#include "engine/EngineText.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Options that only changed their name.
struct TRenamedOption {
  const char* Legacy;
  const char* Successor;
};

// The value passes through unchanged; only the name is swapped.
const TRenamedOption RENAMED_OPTIONS[] = {
    {"directpred", "direct-pred"},
    {"wpredp", "weightp"},
    {"rc_lookahead", "rc-lookahead"},
    {"aq_mode", "aq-mode"},
    {"aq_strength", "aq-strength"},
    {"complexityblur", "cplxblur"},
    {"nr", "noise_reduction"},
    {"cqp", "qp"},
    {"qns", "quantizer_noise_shaping"},
    {"rc_qsquish", "qsquish"},
};

// A bit of "flags" or "flags2" that moved elsewhere. An empty successor drops
// the bit; a successor that is itself a flags option ("mpv_flags") takes the
// bit with its sign.
struct TFlagToken {
  const char* Option;  // "flags" or "flags2"
  const char* Token;
  const char* Successor;
  const char* SetValue;    // value for "+token"
  const char* ClearValue;  // value for "-token"
  bool SuccessorIsFlags;
  const char* SuccessorToken;
};

// Entries that are flags carry the sign across. Example: "+closedgop" becomes flags=+cgop and
// "-sgop" becomes mpv_flags=-strict_gop. Other entries turn the sign into SetValue or ClearValue.
const TFlagToken FLAG_TOKENS[] = {
    {"flags", "obmc", "obmc", "1", "0", false, nullptr},
    {"flags", "gmc", "gmc", "1", "0", false, nullptr},
    {"flags", "mv0", "mpv_flags", nullptr, nullptr, true, "mv0"},
    {"flags", "part", "data_partitioning", "1", "0", false, nullptr},
    {"flags", "naq", "mpv_flags", nullptr, nullptr, true, "naq"},
    {"flags", "alt", "alternate_scan", "1", "0", false, nullptr},
    {"flags", "umv", "umv", "1", "0", false, nullptr},
    {"flags", "cbp", "mpv_flags", nullptr, nullptr, true, "cbp_rd"},
    {"flags", "qprd", "mpv_flags", nullptr, nullptr, true, "qp_rd"},
    {"flags", "aiv", "aiv", "1", "0", false, nullptr},
    {"flags", "slice", "structured_slices", "1", "0", false, nullptr},
    {"flags", "scan_offset", "scan_offset", "1", "0", false, nullptr},
    {"flags", "trell", "trellis", "1", "0", false, nullptr},
    {"flags", "closedgop", "flags", nullptr, nullptr, true, "cgop"},
    {"flags", "extern_huff", "", nullptr, nullptr, false, nullptr},
    {"flags", "input_preserved", "", nullptr, nullptr, false, nullptr},
    {"flags2", "sgop", "mpv_flags", nullptr, nullptr, true, "strict_gop"},
    {"flags2", "bpyramid", "b-pyramid", "normal", "none", false, nullptr},
    {"flags2", "wpred", "weightb", "1", "0", false, nullptr},
    {"flags2", "mixed_refs", "mixed-refs", "1", "0", false, nullptr},
    {"flags2", "dct8x8", "8x8dct", "1", "0", false, nullptr},
    {"flags2", "fastpskip", "fast-pskip", "1", "0", false, nullptr},
    {"flags2", "aud", "aud", "1", "0", false, nullptr},
    {"flags2", "brdo", "", nullptr, nullptr, false, nullptr},
    {"flags2", "skiprd", "mpv_flags", nullptr, nullptr, true, "skip_rd"},
    {"flags2", "ivlc", "intra_vlc", "1", "0", false, nullptr},
    {"flags2", "drop_frame_timecode", "drop_frame_timecode", "1", "0", false, nullptr},
    {"flags2", "non_linear_q", "non_linear_quant", "1", "0", false, nullptr},
    {"flags2", "reservoir", "reservoir", "1", "0", false, nullptr},
    {"flags2", "bit_reservoir", "reservoir", "1", "0", false, nullptr},
    {"flags2", "mbtree", "mbtree", "1", "0", false, nullptr},
    {"flags2", "psy", "psy", "1", "0", false, nullptr},
    {"flags2", "ssim", "ssim", "1", "0", false, nullptr},
    {"flags2", "intra_refresh", "intra-refresh", "1", "0", false, nullptr},
};

// Motion estimation methods by their old names: the libx264 method and the
// method of the MPEG family encoders (empty when that family has none).
struct TMotionMethod {
  const char* Legacy;
  const char* X264;
  const char* MpegVideo;
};

// "epzs" yields motion-est=dia and motion_est=epzs. "iter" has neither, so the option is dropped
// with nothing set.
const TMotionMethod MOTION_METHODS[] = {
    {"dia", "dia", ""},    {"hex", "hex", ""},   {"umh", "umh", ""},      {"esa", "esa", ""},
    {"tesa", "tesa", ""},  {"full", "esa", ""},  {"epzs", "dia", "epzs"}, {"zero", "dia", "zero"},
    {"x1", "hex", "xone"}, {"log", "", "epzs"},  {"phods", "", "epzs"},   {"iter", "", ""},
};

// Partition bits of "partitions" and their libx264 names.
struct TPartition {
  const char* Legacy;
  const char* X264;
};

const TPartition PARTITIONS[] = {
    {"parti4x4", "i4x4"}, {"parti8x8", "i8x8"}, {"partp4x4", "p4x4"}, {"partp8x8", "p8x8"}, {"partb8x8", "b8x8"},
};

// Codecs the linked libraries no longer carry.
struct TCodecSuccessor {
  const char* Legacy;
  const char* Successor;
};

const TCodecSuccessor CODEC_SUCCESSORS[] = {
    {"libfaac", "aac"},
    {"libvo_aacenc", "aac"},
    {"libaacplus", "aac"},
    {"libschroedinger", "vc2"},
    {"libdirac", "vc2"},
};

// "+a-b c" -> (sign, token) pairs; a token without sign counts as set.
std::vector<std::pair<char, std::string>> FlagTokens(const std::string& value) {
  std::vector<std::pair<char, std::string>> tokens;
  char sign = 0;
  std::string token;
  auto flush = [&] {
    if (!token.empty()) tokens.emplace_back(sign, token);
    token.clear();
    sign = 0;
  };
  for (char c : value) {
    if (c == '+' || c == '-') {
      flush();
      sign = c;
    } else if (c == ' ' || c == '|') {
      flush();
    } else {
      token.push_back(c);
    }
  }
  flush();
  return tokens;
}

// An unsigned token after the first gets '+'. (0,c),(0,d) joins to "c+d", and (+,a),(0,c) joins to
// "+a+c".
std::string JoinFlagTokens(const std::vector<std::pair<char, std::string>>& tokens) {
  std::string value;
  for (const auto& [sign, token] : tokens) {
    if (sign) value.push_back(sign);
    else if (!value.empty()) value.push_back('+');
    value += token;
  }
  return value;
}

// Example: flags="+closedgop+global_header" gives flags=+global_header followed by flags=+cgop.
// The untranslated remainder is put first so that, if it is bare and replaces the kept value in
// Store, the translated bit is still added on top.
bool TranslateFlags(const std::string& name, const std::string& value, std::vector<TOptionPair>& successors) {
  std::vector<std::pair<char, std::string>> kept;
  bool translated = false;
  for (const auto& [sign, token] : FlagTokens(value)) {
    const TFlagToken* found = nullptr;
    for (const auto& entry : FLAG_TOKENS)
      if (name == entry.Option && token == entry.Token) found = &entry;
    if (!found) {
      kept.emplace_back(sign, token);
      continue;
    }
    translated = true;
    // A value made only of obsolete tokens, such as "-brdo", translates to nothing at all.
    if (!*found->Successor) continue;  // obsolete: dropped
    const bool clear = sign == '-';
    if (found->SuccessorIsFlags)
      successors.push_back({found->Successor, std::string(1, clear ? '-' : '+') + found->SuccessorToken});
    else
      successors.push_back({found->Successor, clear ? found->ClearValue : found->SetValue});
  }
  // With no token from the table, the whole value goes to the setter untouched.
  if (!translated) return false;
  if (!kept.empty()) successors.insert(successors.begin(), TOptionPair{name, JoinFlagTokens(kept)});
  return true;
}

// Accepts both old and libx264 names, and passes unknown tokens through as they are. Example:
// "+parti4x4+partp8x8-parti4x4" gives partitions=p8x8, and removing every token gives "none". Only
// this value's own tokens are counted, not earlier calls.
void TranslatePartitions(const std::string& value, std::vector<TOptionPair>& successors) {
  std::vector<std::string> chosen;
  for (const auto& [sign, token] : FlagTokens(value)) {
    auto found = std::find_if(std::begin(PARTITIONS), std::end(PARTITIONS),
                              [&](const TPartition& p) { return token == p.Legacy || token == p.X264; });
    const std::string x264 = found != std::end(PARTITIONS) ? found->X264 : token;
    auto at = std::find(chosen.begin(), chosen.end(), x264);
    if (sign == '-') {
      if (at != chosen.end()) chosen.erase(at);
    } else if (at == chosen.end()) {
      chosen.push_back(x264);
    }
  }
  std::string list;
  for (const auto& part : chosen) list += (list.empty() ? "" : ",") + part;
  successors.push_back({"partitions", list.empty() ? "none" : list});
}

bool TranslateMotionMethod(const std::string& value, std::vector<TOptionPair>& successors) {
  for (const auto& method : MOTION_METHODS) {
    if (!SameText(value, method.Legacy)) continue;
    if (*method.X264) successors.push_back({"motion-est", method.X264});
    if (*method.MpegVideo) successors.push_back({"motion_est", method.MpegVideo});
    return true;
  }
  // Leaves the option to the generic setter.
  return false;  // a number or an unknown name: left for the setter to judge
}

// The old expression option took its text quoted, and presets carried
// libx264's fixed equation, whose names the MPEG family's evaluator does not
// know; libx264 takes no equation at all.
bool TranslateRateControlEquation(const std::string& value, std::vector<TOptionPair>& successors) {
  // Example: "'tex^qComp'" becomes rc_eq=tex^qComp. Any equation using blurCplx is dropped with no
  // successor. An unquoted one without it returns false and is set as given.
  const bool quoted = value.size() >= 2 && value.front() == '\'' && value.back() == '\'';
  const std::string equation = quoted ? value.substr(1, value.size() - 2) : value;
  if (equation.find("blurCplx") != std::string::npos) return true;
  if (!quoted) return false;
  successors.push_back({"rc_eq", equation});
  return true;
}

}  // namespace

bool TranslateLegacyOption(const std::string& name, const std::string& value, TLegacyState& state,
                           std::vector<TOptionPair>& successors) {
  // Cleared first, so a false return always leaves the list empty.
  successors.clear();
  for (const auto& renamed : RENAMED_OPTIONS) {
    if (name == renamed.Legacy) {
      successors.push_back({renamed.Successor, value});
      return true;
    }
  }
  if (name == "flags" || name == "flags2") return TranslateFlags(name, value, successors);
  if (name == "partitions") {
    TranslatePartitions(value, successors);
    return true;
  }
  if (name == "me_method" || name == "me") return TranslateMotionMethod(value, successors);
  // Each half is stored and both are emitted every time. Example: deblockalpha=1 then
  // deblockbeta=-1 ends with deblock="1:-1", the later entry replacing the earlier one in Store. A
  // half not yet given contributes whatever the state holds.
  if (name == "deblockalpha" || name == "deblockbeta") {
    (name == "deblockalpha" ? state.DeblockAlpha : state.DeblockBeta) = value;
    successors.push_back({"deblock", state.DeblockAlpha + ":" + state.DeblockBeta});
    return true;
  }
  if (name == "psy_rd" || name == "psy_trellis") {
    (name == "psy_rd" ? state.PsyRD : state.PsyTrellis) = value;
    successors.push_back({"psy-rd", state.PsyRD + ":" + state.PsyTrellis});
    return true;
  }
  if (name == "rc_eq") return TranslateRateControlEquation(value, successors);
  return false;
}

// "nothing" marks a legacy option that was dropped entirely.
std::string DescribeSuccessors(const std::vector<TOptionPair>& successors) {
  if (successors.empty()) return "nothing";
  std::string text;
  for (const auto& pair : successors) text += (text.empty() ? "" : ", ") + pair.Name + "=" + pair.Value;
  return text;
}

std::string CodecSuccessor(const std::string& name) {
  // A name the library still finds as an encoder or decoder is kept, so the table applies only to
  // missing codecs. Unknown names come back unchanged.
  if (avcodec_find_encoder_by_name(name.c_str()) || avcodec_find_decoder_by_name(name.c_str())) return name;
  for (const auto& codec : CODEC_SUCCESSORS)
    if (SameText(name, codec.Legacy)) return codec.Successor;
  return name;
}
