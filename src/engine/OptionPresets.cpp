/*
 * Holds the built-in option presets as one fixed table of names and newline-separated "name=value"
 * texts, and serves the table whole or one entry of it by name. The table and every text it points
 * to are constants with static lifetime, so the pointers handed out stay valid for the whole
 * program and are never freed by the caller. Lookup walks the table in order and returns the first
 * entry SameText matches, so a later entry with a matching name would never be found.
 */
#include "engine/OptionPresets.h"

#include <iterator>

#include "engine/EngineText.h"

namespace {

// The classic full option set the application's presets name.
constexpr const char* DEFAULT_TEXT =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
    "me_method=hex\n"
    "subq=7\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=3\n"
    "directpred=1\n"
    "trellis=1\n"
    "flags2=+mixed_refs+wpred+dct8x8+fastpskip\n"
    "wpredp=2";

// The other presets state their intent through libx264's own presets and
// profiles. First-pass variants ask for the fast first pass; pairs that
// always shared their settings share one text.
constexpr const char* FAST_FIRSTPASS_TEXT = "preset=medium\nfastfirstpass=1";
// Shared by "libx264-placebo" and "libx264-placebo_firstpass", so both get exactly the same
// options; "libx264-max" spells out the same text on its own.
constexpr const char* PLACEBO_TEXT = "preset=placebo";
// Used by both "libx264-slow_firstpass" and "libx264-slower_firstpass": each gets libx264's slower
// preset with the fast first pass, unlike "libx264-slowfirstpass", which sets fastfirstpass=0.
constexpr const char* SLOW_FIRSTPASS_TEXT = "preset=slower\nfastfirstpass=1";
// Shared by "libx264-ultrafast" and its first-pass variant, which adds no fastfirstpass line.
constexpr const char* ULTRAFAST_TEXT = "preset=ultrafast";

// The order here is the order OptionsPresets reports; the lossless entries add qp=0 on top of a
// libx264 preset.
const TOptionsPreset PRESETS[] = {
    {"libx264-baseline", "profile=baseline"},
    {"libx264-default", DEFAULT_TEXT},
    {"libx264-fast", "preset=fast"},
    {"libx264-fast_firstpass", FAST_FIRSTPASS_TEXT},
    {"libx264-faster", "preset=faster"},
    {"libx264-faster_firstpass", "preset=faster\nfastfirstpass=1"},
    {"libx264-fastfirstpass", "preset=fast\nfastfirstpass=1"},
    {"libx264-hq", "preset=slow"},
    {"libx264-ipod320", "profile=baseline\nlevel=13\nmaxrate=768000\nbufsize=3000000"},
    {"libx264-ipod640", "profile=baseline\nlevel=30\nmaxrate=10000000\nbufsize=10000000"},
    {"libx264-lossless_fast", "preset=fast\nqp=0"},
    {"libx264-lossless_max", "preset=placebo\nqp=0"},
    {"libx264-lossless_medium", "preset=medium\nqp=0"},
    {"libx264-lossless_slow", "preset=slow\nqp=0"},
    {"libx264-lossless_slower", "preset=slower\nqp=0"},
    {"libx264-lossless_ultrafast", "preset=ultrafast\nqp=0"},
    {"libx264-main", "flags2=-dct8x8"},
    {"libx264-max", "preset=placebo"},
    {"libx264-medium", "preset=medium"},
    {"libx264-medium_firstpass", FAST_FIRSTPASS_TEXT},
    {"libx264-normal", "preset=medium"},
    {"libx264-placebo", PLACEBO_TEXT},
    {"libx264-placebo_firstpass", PLACEBO_TEXT},
    {"libx264-slow", "preset=slow"},
    {"libx264-slow_firstpass", SLOW_FIRSTPASS_TEXT},
    {"libx264-slower", "preset=slower"},
    {"libx264-slower_firstpass", SLOW_FIRSTPASS_TEXT},
    {"libx264-slowfirstpass", "preset=slow\nfastfirstpass=0"},
    {"libx264-superfast", "preset=superfast"},
    {"libx264-superfast_firstpass", "preset=superfast\nfastfirstpass=1"},
    {"libx264-ultrafast", ULTRAFAST_TEXT},
    {"libx264-ultrafast_firstpass", ULTRAFAST_TEXT},
    {"libx264-veryfast", "preset=veryfast"},
    {"libx264-veryfast_firstpass", "preset=veryfast\nfastfirstpass=1"},
    {"libx264-veryslow", "preset=veryslow"},
    {"libx264-veryslow_firstpass", "preset=veryslow\nfastfirstpass=1"},
};

}  // namespace

// The array converts to a span over all its entries; its static storage keeps the span valid.
std::span<const TOptionsPreset> OptionsPresets() { return PRESETS; }

// Linear scan in table order; the result points into the static table, and nullptr means no entry
// matched.
const TOptionsPreset* FindOptionsPreset(const std::string& name) {
  for (const auto& preset : PRESETS)
    if (SameText(name, preset.Name)) return &preset;
  return nullptr;
}
