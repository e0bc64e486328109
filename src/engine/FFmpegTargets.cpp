// Target presets: the settings a VCD, SVCD, DVD or DV file needs.
#include <cmath>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineText.h"
#include "engine/FFmpegException.h"
#include "engine/TaskTables.h"
#include "media/FFLog.h"

namespace {

// The order of these values must match NORM_RATES, which is indexed by them.
enum TNorm { nmPal, nmNtsc, nmFilm };

const char* const NORM_RATES[] = {"25", "30000/1001", "24000/1001"};

// One setting of a target: the NTSC value and the PAL (and film) value.
struct TTargetSetting {
  const char* Name;
  const char* Ntsc;
  // The film norm uses this PAL column too, as ApplyTarget picks Ntsc only for nmNtsc.
  const char* Pal;
};

struct TTargetType {
  const char* Type;
  std::vector<TTargetSetting> Settings;  // applied in order through ParseOption
  bool TwoChannels;                      // one channel becomes two
  const char* AssumedAspect;             // when no aspect ratio is set
};

// ApplyTarget looks targets up by Type. The frame rate is not in these lists; it is set afterwards
// from NORM_RATES.
const TTargetType TARGET_TYPES[] = {
    {"vcd",
     {{"vcodec", "mpeg1video", "mpeg1video"},
      {"acodec", "mp2", "mp2"},
      {"f", "vcd", "vcd"},
      {"s", "352x240", "352x288"},
      {"g", "18", "15"},
      {"b", "1150000", "1150000"},
      {"maxrate", "1150000", "1150000"},
      {"minrate", "1150000", "1150000"},
      {"bufsize", "327680", "327680"},
      {"ab", "224000", "224000"},
      {"ar", "44100", "44100"},
      {"ac", "2", "2"},
      {"packetsize", "2324", "2324"},
      {"muxrate", "1411200", "1411200"},
      {"muxpreload", "0.44", "0.44"}},
     false,
     "4:3"},
    {"svcd",
     {{"vcodec", "mpeg2video", "mpeg2video"},
      {"acodec", "mp2", "mp2"},
      {"f", "svcd", "svcd"},
      {"s", "480x480", "480x576"},
      {"g", "18", "15"},
      {"b", "2040000", "2040000"},
      {"maxrate", "2516000", "2516000"},
      {"minrate", "0", "0"},
      {"bufsize", "1835008", "1835008"},
      {"flags", "+scan_offset", "+scan_offset"},
      {"ab", "224000", "224000"},
      {"ar", "44100", "44100"},
      {"packetsize", "2324", "2324"}},
     true,
     "4:3"},
    {"dvd",
     {{"vcodec", "mpeg2video", "mpeg2video"},
      {"acodec", "ac3", "ac3"},
      {"f", "dvd", "dvd"},
      {"s", "720x480", "720x576"},
      {"g", "18", "15"},
      {"b", "6000000", "6000000"},
      {"maxrate", "9000000", "9000000"},
      {"minrate", "0", "0"},
      {"bufsize", "1835008", "1835008"},
      {"packetsize", "2048", "2048"},
      {"muxrate", "10080000", "10080000"},
      {"ab", "448000", "448000"},
      {"ar", "48000", "48000"}},
     true,
     "16:9"},
    {"dv",
     {{"f", "dv", "dv"}, {"s", "720x480", "720x576"}, {"pix_fmt", "yuv411p", "yuv420p"}, {"ar", "48000", "48000"},
      {"ac", "2", "2"}},
     false,
     nullptr},
    {"dv50",
     {{"f", "dv", "dv"}, {"s", "720x480", "720x576"}, {"pix_fmt", "yuv422p", "yuv422p"}, {"ar", "48000", "48000"},
      {"ac", "2", "2"}},
     false,
     nullptr},
};

// A frame rate × 1000, rounded, as the norms know it.
int NormOfRate(AVRational rate) {
  // A zero numerator or denominator gives -1, which means "no norm", without dividing by zero.
  if (rate.den == 0 || rate.num == 0) return -1;
  // For example, 30000/1001 gives 29970.03, rounded to 29970, which is NTSC. 24000/1001 gives
  // 23976, also NTSC, and 25/1 gives 25000, which is PAL. NormOfRate never returns nmFilm, and any
  // other rate such as 30/1 gives -1.
  const long thousandths = std::lround(1000.0 * rate.num / rate.den);
  if (thousandths == 25000) return nmPal;
  if (thousandths == 23976 || thousandths == 29970) return nmNtsc;
  return -1;
}

}  // namespace

std::string TCustomFFmpeg::AutoTargetNorm(const std::string& fallbackNorm) {
  // A zero denominator in the set frame rate is refused here rather than treated as "not set".
  if (settings_.FrameRate.den == 0) throw FFmpegException("frame_rate is invalid.");
  int norm = NormOfRate(settings_.FrameRate);
  // A norm found from the set frame rate wins. Otherwise the inputs are searched in order, and the
  // first video stream with a known rate decides, using avg_frame_rate when its numerator is
  // nonzero and r_frame_rate otherwise.
  for (size_t i = 0; norm < 0 && i < inputs_.size(); ++i) {
    const AVFormatContext* input = inputs_[i]->Context;
    for (unsigned s = 0; norm < 0 && input && s < input->nb_streams; ++s) {
      const AVStream* stream = input->streams[s];
      if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      norm = NormOfRate(stream->avg_frame_rate.num ? stream->avg_frame_rate : stream->r_frame_rate);
    }
  }
  if (norm >= 0) {
    if (settings_.Verbose > 0) LogFormat(llVerbose, "Assuming %s for target.", norm == nmPal ? "PAL" : "NTSC");
    return norm == nmPal ? "pal" : "ntsc";
  }
  // When no rate decides, "film" and "ntsc" are kept as given, and every other fallback becomes
  // "pal".
  if (fallbackNorm == "film") return "film";
  return fallbackNorm == "ntsc" ? "ntsc" : "pal";
}

void TCustomFFmpeg::ApplyTarget(const std::string& type, const std::string& norm, const std::string& fallbackNorm) {
  const TTargetType* target = nullptr;
  for (const auto& known : TARGET_TYPES)
    if (type == known.Type) target = &known;
  if (!target) throw FFmpegException("Unknown target type");

  const std::string decided = norm == "auto" ? AutoTargetNorm(fallbackNorm) : norm;
  // Any norm name other than "ntsc" or "film", including an unknown one, is treated as PAL.
  const TNorm chosen = decided == "ntsc" ? nmNtsc : decided == "film" ? nmFilm : nmPal;
  for (const auto& setting : target->Settings) ParseOption(setting.Name, chosen == nmNtsc ? setting.Ntsc : setting.Pal);
  // The frame rate is set after the target's settings, from the chosen norm, so film gets
  // 24000/1001 with the PAL sizes.
  ParseOption("r", NORM_RATES[chosen]);
  // Only targets flagged TwoChannels raise mono to stereo. Any other channel count is left as it
  // is.
  if (target->TwoChannels && settings_.AudioChannels == 1) settings_.AudioChannels = 2;
  // An aspect ratio of 0 counts as unset. The assumed one is applied through ParseOption and then
  // logged.
  if (target->AssumedAspect && settings_.FrameAspectRatio == 0) {
    ParseOption("aspect", target->AssumedAspect);
    LogFormat(llVerbose, "Assuming %s for aspect ratio", target->AssumedAspect);
  }
}
