/*
 * Turns a chosen output format and preset into a TOutputOptions value for the conversion engine.
 * Each format is one TFormatPresets entry in FormatPresets, keyed by class and number. An entry
 * holds three layers of TPresetValues: values applied whatever the preset index, values shared by
 * every preset row, and the rows themselves. BuildOutputOptions finds the entry and applies the
 * layers through Apply in the order Always, EveryRow, chosen row, so a later layer overwrites any
 * field an earlier one set. The TGlobalVars overload first reads the class, format number and
 * preset index from application state.
 */
#include "convert/PresetOptions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <span>
#include <utility>

#include "convert/ActivePreset.h"
#include "convert/FormatCatalogue.h"

namespace {

// Marks a number field as not set. Apply skips any field equal to it, so no preset can write -1
// into a number option. Every number in the tables below is positive and so never collides with
// it.
constexpr int32_t Unset = -1;

// What one preset (or one format, for all its presets) sets; a null text or
// Unset leaves the field alone.
struct TPresetValues {
  // Null in most rows; only the four PSP rows of MP4Rows and the PSP device entry set it, all to
  // "psp".
  const char* FileFormat = nullptr;
  // Empty in rows whose codec comes from the entry's EveryRow or Always layer, or from nowhere at
  // all.
  const char* VideoCodec = nullptr;
  // Paired with mpeg4 in the AVI rows ("XVID", "FMP4", "DIVX") and copied into the options as
  // given.
  const char* VideoTag = nullptr;
  // Only ever X264Default here; rows that carry an x264 block in ExtOptions leave it null.
  const char* VideoPreset = nullptr;
  // Width x height as text such as "320x240"; nothing here parses it.
  const char* FrameSize = nullptr;
  // Text rather than a number so that fractional rates such as NTSCRate fit.
  const char* FrameRate = nullptr;
  // Ratio text, "16:9" or "4:3" in the tables.
  const char* FrameAspectRatio = nullptr;
  // Set by most video rows. Audio-class rows leave it Unset, so the options keep whatever value
  // they had.
  int32_t VideoBitrate = Unset;
  // Set only in some MPEG rows; in each of those, max and min equal VideoBitrate and VideoBufSize
  // is set beside them.
  int32_t VideoMaxRate = Unset;
  int32_t VideoMinRate = Unset;
  int32_t VideoBufSize = Unset;
  // One of TargetVCD, TargetSVCD or TargetDVD; only MPEGRows set it, always together with
  // TargetNorm.
  int32_t TargetType = Unset;
  // NormPAL or NormNTSC. In MPEGRows the PAL rows pair with "25" and the NTSC rows with NTSCRate.
  int32_t TargetNorm = Unset;
  // Most rows leave this to the entry's Always or EveryRow layer; MOVRows name one per row.
  const char* AudioCodec = nullptr;
  // Often left to the entry's EveryRow layer, such as Stereo.
  int32_t AudioChannels = Unset;
  int32_t AudioSampleRate = Unset;
  int32_t AudioBitrate = Unset;
  // Free-form extra encoder settings: one of the x264 blocks, an "aq=" value for OGG, or
  // "compression_level=n" for FLAC.
  const char* ExtOptions = nullptr;
};

// All presets of one output format, found by BuildOutputOptions through the pair (Class, Number).
struct TFormatPresets {
  // Compared with formatClass; holds fcVideo, fcDevice or fcAudio.
  uint8_t Class;
  // Position of the format within its class. Every (Class, Number) pair in FormatPresets occurs
  // once, so the first match find_if returns is the only one.
  uint8_t Number;
  // The only layer applied when the preset index is out of range.
  TPresetValues Always;    // set before the preset index is looked at
  // Skipped together with the row when the index is out of range.
  TPresetValues EveryRow;  // set by each preset of the list, before its own row
  // Indexed by the preset index; it views a static constexpr array and owns nothing.
  std::span<const TPresetValues> Rows;
};

// Maps each text field of TPresetValues to its std::string field in TOutputOptions. All nine text
// fields are listed, and a field missing here would be silently ignored by Apply.
constexpr std::pair<const char* TPresetValues::*, std::string TOutputOptions::*> TextFields[] = {
    {&TPresetValues::FileFormat, &TOutputOptions::FileFormat},
    {&TPresetValues::VideoCodec, &TOutputOptions::VideoCodec},
    {&TPresetValues::VideoTag, &TOutputOptions::VideoTag},
    {&TPresetValues::VideoPreset, &TOutputOptions::VideoPreset},
    {&TPresetValues::FrameSize, &TOutputOptions::FrameSize},
    {&TPresetValues::FrameRate, &TOutputOptions::FrameRate},
    {&TPresetValues::FrameAspectRatio, &TOutputOptions::FrameAspectRatio},
    {&TPresetValues::AudioCodec, &TOutputOptions::AudioCodec},
    {&TPresetValues::ExtOptions, &TOutputOptions::ExtOptions},
};

// The same mapping for all nine number fields, which Apply compares against Unset instead of null.
constexpr std::pair<int32_t TPresetValues::*, int32_t TOutputOptions::*> NumberFields[] = {
    {&TPresetValues::VideoBitrate, &TOutputOptions::VideoBitrate},
    {&TPresetValues::VideoMaxRate, &TOutputOptions::VideoMaxRate},
    {&TPresetValues::VideoMinRate, &TOutputOptions::VideoMinRate},
    {&TPresetValues::VideoBufSize, &TOutputOptions::VideoBufSize},
    {&TPresetValues::TargetType, &TOutputOptions::TargetType},
    {&TPresetValues::TargetNorm, &TOutputOptions::TargetNorm},
    {&TPresetValues::AudioChannels, &TOutputOptions::AudioChannels},
    {&TPresetValues::AudioSampleRate, &TOutputOptions::AudioSampleRate},
    {&TPresetValues::AudioBitrate, &TOutputOptions::AudioBitrate},
};

// Overlays one layer onto the options. For example, AVI row 0 after the AVI EveryRow layer keeps
// AudioCodec "libmp3lame", because the row leaves it null, but takes AudioBitrate 192000 from the
// row.
void Apply(const TPresetValues& values, TOutputOptions& options) {
  // Assigning the const char* to the std::string copies the text, so the options never point into
  // the tables.
  for (const auto& [from, to] : TextFields)
    if (values.*from) options.*to = values.*from;
  // A set number overwrites whatever earlier layers or the default gave.
  for (const auto& [from, to] : NumberFields)
    if (values.*from != Unset) options.*to = values.*from;
}

// x264 parameters of the small-device presets; every line ends with CR LF.
constexpr const char* X264BlockA =
    "flags=+loop\r\n"
    "cmp=+chroma\r\n"
    "deblockalpha=0\r\n"
    "deblockbeta=0\r\n"
    "crf=24\r\n"
    "refs=1\r\n"
    "coder=0\r\n"
    "me_range=16\r\n"
    "subq=5\r\n"
    "partitions=+parti4x4+parti8x8+partp8x8\r\n"
    "g=250\r\n"
    "keyint_min=25\r\n"
    "level=30\r\n"
    "qmin=10\r\n"
    "qmax=51\r\n"
    "trellis=2\r\n"
    "sc_threshold=40\r\n"
    "i_qfactor=0.71\r\n";

// x264 parameters of the PSP and PS3 presets; no line break after the last.
constexpr const char* X264BlockB =
    "flags=+loop\r\n"
    "cmp=+chroma\r\n"
    "partitions=+parti4x4+partp8x8+partb8x8\r\n"
    "me_method=umh\r\n"
    "subq=5\r\n"
    "trellis=1\r\n"
    "refs=2\r\n"
    "bf=1\r\n"
    "coder=1\r\n"
    "me_range=16\r\n"
    "g=300\r\n"
    "keyint_min=25\r\n"
    "sc_threshold=40\r\n"
    "i_qfactor=0.71\r\n"
    "bt=64k\r\n"
    "maxrate=4M\r\n"
    "bufsize=4M\r\n"
    "rc_eq='blurCplx^(1-qComp)'\r\n"
    "qcomp=0.6\r\n"
    "qmin=10\r\n"
    "qmax=51\r\n"
    "qdiff=4\r\n"
    "level=21";

// Named as VideoPreset by libx264 rows and entries that carry no x264 block in ExtOptions; those
// with a block leave VideoPreset null.
constexpr const char* X264Default = "libx264-default";
// The NTSC frame rate as a fraction in text, passed on without rounding to a decimal.
constexpr const char* NTSCRate = "30000/1001";

// Values for TargetType; only MPEGRows use them.
enum : int32_t { TargetVCD = 1, TargetSVCD = 2, TargetDVD = 3 };
// Values for TargetNorm, again only in MPEGRows.
enum : int32_t { NormPAL = 1, NormNTSC = 2 };

// ---- Video class ----

constexpr TPresetValues AVIRows[] = {
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .FrameSize = "1280x720", .FrameAspectRatio = "16:9", .VideoBitrate = 4500000, .AudioBitrate = 192000},
    {.VideoCodec = "libx264", .VideoPreset = X264Default, .FrameSize = "1920x1080", .FrameAspectRatio = "16:9", .VideoBitrate = 4200000, .AudioBitrate = 256000},
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .VideoBitrate = 2500000, .AudioBitrate = 256000},
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .VideoBitrate = 1500000, .AudioBitrate = 192000},
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .VideoBitrate = 768000, .AudioBitrate = 96000},
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .FrameSize = "720x540", .VideoBitrate = 2500000, .AudioBitrate = 256000},
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .FrameSize = "512x384", .VideoBitrate = 1500000, .AudioBitrate = 192000},
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .FrameSize = "320x240", .VideoBitrate = 768000, .AudioBitrate = 96000},
    {.VideoCodec = "libx264", .VideoPreset = X264Default, .VideoBitrate = 1200000, .AudioBitrate = 192000},
    {.VideoCodec = "libx264", .VideoPreset = X264Default, .VideoBitrate = 768000, .AudioBitrate = 96000},
    {.VideoCodec = "mpeg4", .VideoTag = "FMP4", .FrameSize = "320x240", .VideoBitrate = 460000, .AudioBitrate = 96000},
    {.VideoCodec = "mpeg4", .VideoTag = "FMP4", .FrameSize = "240x180", .VideoBitrate = 324000, .AudioBitrate = 96000},
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .VideoBitrate = 1600000, .AudioBitrate = 192000},
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .FrameSize = "480x272", .VideoBitrate = 760000, .AudioBitrate = 128000},
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .FrameSize = "720x480", .VideoBitrate = 1400000, .AudioBitrate = 192000},
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .FrameSize = "640x480", .VideoBitrate = 1000000, .AudioBitrate = 192000},
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .FrameSize = "320x240", .VideoBitrate = 600000, .AudioBitrate = 128000},
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .FrameSize = "720x480", .FrameRate = "30", .VideoBitrate = 1200000, .AudioBitrate = 705000},
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .FrameSize = "320x240", .FrameRate = "15", .VideoBitrate = 224000, .AudioBitrate = 96000},
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .FrameSize = "320x240", .FrameRate = "15", .VideoBitrate = 460000, .AudioBitrate = 96000},
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .FrameSize = "160x120", .FrameRate = "15", .VideoBitrate = 480000, .AudioBitrate = 128000},
    {.VideoCodec = "mjpeg", .FrameSize = "640x480", .VideoBitrate = 4096000, .AudioCodec = "pcm_s16le", .AudioChannels = 2, .AudioSampleRate = 44100, .AudioBitrate = 1411000},
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .FrameSize = "640x480", .FrameRate = "25", .VideoBitrate = 1500000, .AudioBitrate = 128000},
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .FrameSize = "320x240", .FrameRate = "30", .VideoBitrate = 768000, .AudioBitrate = 96000},
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .FrameSize = "640x480", .FrameRate = "30", .VideoBitrate = 2000000, .AudioBitrate = 128000},
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .FrameSize = "320x240", .VideoBitrate = 2700000, .AudioBitrate = 128000},
    {.VideoCodec = "mpeg4", .VideoTag = "XVID", .FrameSize = "320x240", .FrameRate = "25", .VideoBitrate = 1000000, .AudioBitrate = 128000},
    {.VideoCodec = "mpeg4", .VideoTag = "DIVX", .VideoBitrate = 1200000, .AudioBitrate = 192000},
    {.VideoCodec = "rawvideo", .AudioCodec = "pcm_s16le", .AudioChannels = 2, .AudioSampleRate = 44100, .AudioBitrate = 1411000},
};

// The entry's EveryRow adds libfaac and two channels to each row. Rows 5 to 8 (counting from 0)
// also switch FileFormat to "psp" and carry X264BlockB, while rows 0, 1 and 3 carry X264BlockA.
constexpr TPresetValues MP4Rows[] = {
    {.VideoCodec = "libx264", .FrameSize = "320x240", .FrameRate = "30", .VideoBitrate = 640000, .AudioSampleRate = 44100, .AudioBitrate = 128000, .ExtOptions = X264BlockA},
    {.VideoCodec = "libx264", .FrameSize = "640x480", .FrameRate = "30", .VideoBitrate = 640000, .AudioSampleRate = 44100, .AudioBitrate = 128000, .ExtOptions = X264BlockA},
    {.VideoCodec = "mpeg4", .FrameSize = "320x240", .FrameRate = "30", .VideoBitrate = 600000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.VideoCodec = "libx264", .FrameSize = "640x420", .FrameRate = "30", .VideoBitrate = 640000, .AudioSampleRate = 44100, .AudioBitrate = 128000, .ExtOptions = X264BlockA},
    {.VideoCodec = "libx264", .VideoPreset = X264Default, .FrameSize = "848x480", .FrameRate = NTSCRate, .FrameAspectRatio = "16:9", .VideoBitrate = 2600000, .AudioSampleRate = 48000, .AudioBitrate = 256000},
    {.FileFormat = "psp", .VideoCodec = "libx264", .FrameSize = "848x480", .FrameRate = NTSCRate, .FrameAspectRatio = "16:9", .VideoBitrate = 2600000, .AudioSampleRate = 48000, .AudioBitrate = 256000, .ExtOptions = X264BlockB},
    {.FileFormat = "psp", .VideoCodec = "libx264", .FrameSize = "848x480", .FrameRate = NTSCRate, .FrameAspectRatio = "16:9", .VideoBitrate = 2600000, .AudioSampleRate = 48000, .AudioBitrate = 768000, .ExtOptions = X264BlockB},
    {.FileFormat = "psp", .VideoCodec = "libx264", .FrameSize = "368x208", .FrameRate = NTSCRate, .FrameAspectRatio = "16:9", .VideoBitrate = 520000, .AudioSampleRate = 48000, .AudioBitrate = 128000, .ExtOptions = X264BlockB},
    {.FileFormat = "psp", .VideoCodec = "libx264", .FrameSize = "480x272", .FrameRate = NTSCRate, .FrameAspectRatio = "16:9", .VideoBitrate = 720000, .AudioSampleRate = 48000, .AudioBitrate = 128000, .ExtOptions = X264BlockB},
    {.VideoCodec = "mpeg4", .FrameSize = "640x480", .VideoBitrate = 1200000, .AudioSampleRate = 24000, .AudioBitrate = 96000},
    {.VideoCodec = "mpeg4", .FrameSize = "320x240", .VideoBitrate = 640000, .AudioSampleRate = 22050, .AudioBitrate = 64000},
    {.VideoCodec = "mpeg4", .FrameSize = "720x480", .VideoBitrate = 1200000, .AudioSampleRate = 48000, .AudioBitrate = 96000},
    {.VideoCodec = "mpeg4", .FrameSize = "176x144", .FrameRate = "15", .VideoBitrate = 120000, .AudioSampleRate = 44100, .AudioBitrate = 96000},
    {.VideoCodec = "mpeg4", .FrameSize = "128x96", .FrameRate = "12", .VideoBitrate = 56000, .AudioSampleRate = 22050, .AudioBitrate = 56000},
    {.VideoCodec = "mpeg4", .FrameRate = "25", .VideoBitrate = 2500000, .AudioSampleRate = 48000, .AudioBitrate = 256000},
    {.VideoCodec = "mpeg4", .FrameRate = "25", .VideoBitrate = 1200000, .AudioSampleRate = 48000, .AudioBitrate = 192000},
    {.VideoCodec = "mpeg4", .FrameRate = "25", .VideoBitrate = 700000, .AudioSampleRate = 48000, .AudioBitrate = 128000},
    {.VideoCodec = "mpeg4", .FrameSize = "640x480", .FrameRate = "24", .VideoBitrate = 1500000, .AudioSampleRate = 48000, .AudioBitrate = 128000},
    {.VideoCodec = "mpeg4", .FrameSize = "320x240", .FrameRate = "30", .VideoBitrate = 768000, .AudioSampleRate = 48000, .AudioBitrate = 96000},
};

// Only the first two name a codec; the container chooses for the rest.
constexpr TPresetValues FLVRows[] = {
    {.VideoCodec = "libx264", .VideoPreset = X264Default, .VideoBitrate = 1200000, .AudioChannels = 2, .AudioSampleRate = 44100, .AudioBitrate = 160000},
    {.VideoCodec = "libx264", .VideoPreset = X264Default, .FrameRate = "20", .VideoBitrate = 930000, .AudioChannels = 2, .AudioSampleRate = 44100, .AudioBitrate = 160000},
    {.FrameSize = "352x288", .FrameRate = "15", .VideoBitrate = 780000, .AudioChannels = 2, .AudioSampleRate = 22050, .AudioBitrate = 64000},
    {.FrameSize = "320x240", .FrameRate = "15", .VideoBitrate = 640000, .AudioChannels = 2, .AudioSampleRate = 11025, .AudioBitrate = 48000},
    {.FrameSize = "276x144", .FrameRate = "15", .VideoBitrate = 480000, .AudioChannels = 1, .AudioSampleRate = 11025, .AudioBitrate = 24000},
};

// No codec at any layer, since the SWF entry's EveryRow is None, so the codec fields keep their
// TOutputOptions values.
constexpr TPresetValues SWFRows[] = {
    {.FrameRate = "25", .VideoBitrate = 1200000, .AudioChannels = 2, .AudioSampleRate = 44100, .AudioBitrate = 160000},
    {.FrameRate = "25", .VideoBitrate = 920000, .AudioChannels = 2, .AudioSampleRate = 44100, .AudioBitrate = 112000},
    {.FrameSize = "352x288", .FrameRate = "15", .VideoBitrate = 780000, .AudioChannels = 2, .AudioSampleRate = 22050, .AudioBitrate = 64000},
    {.FrameSize = "320x240", .FrameRate = "25", .VideoBitrate = 640000, .AudioChannels = 2, .AudioSampleRate = 11025, .AudioBitrate = 48000},
    {.FrameSize = "176x144", .FrameRate = "15", .VideoBitrate = 480000, .AudioChannels = 1, .AudioSampleRate = 11025, .AudioBitrate = 24000},
};

// The DVD, SVCD and VCD rows name a target; the engine then takes the
// target's own codecs and bit rates.
constexpr TPresetValues MPEGRows[] = {
    {.VideoCodec = "mpeg2video", .FrameSize = "1920x1080", .FrameRate = NTSCRate, .FrameAspectRatio = "4:3", .VideoBitrate = 15000000, .VideoMaxRate = 15000000, .VideoMinRate = 15000000, .VideoBufSize = 6881000, .AudioSampleRate = 48000, .AudioBitrate = 224000},
    {.VideoCodec = "mpeg2video", .FrameSize = "1280x720", .FrameRate = NTSCRate, .FrameAspectRatio = "4:3", .VideoBitrate = 9000000, .AudioSampleRate = 48000, .AudioBitrate = 224000},
    {.FrameRate = NTSCRate, .FrameAspectRatio = "4:3", .VideoBitrate = 4000000, .TargetType = TargetDVD, .TargetNorm = NormNTSC, .AudioSampleRate = 48000, .AudioBitrate = 224000},
    {.FrameRate = "25", .FrameAspectRatio = "4:3", .VideoBitrate = 4000000, .TargetType = TargetDVD, .TargetNorm = NormPAL, .AudioSampleRate = 48000, .AudioBitrate = 224000},
    {.VideoCodec = "mpeg1video", .FrameRate = NTSCRate, .VideoBitrate = 4000000, .VideoMaxRate = 4000000, .VideoMinRate = 4000000, .VideoBufSize = 1835000, .AudioSampleRate = 44100, .AudioBitrate = 224000},
    {.VideoCodec = "mpeg2video", .FrameRate = NTSCRate, .VideoBitrate = 4000000, .VideoMaxRate = 4000000, .VideoMinRate = 4000000, .VideoBufSize = 1835000, .AudioSampleRate = 44100, .AudioBitrate = 224000},
    {.VideoCodec = "mpeg1video", .FrameSize = "720x480", .FrameRate = NTSCRate, .VideoBitrate = 1150000, .VideoMaxRate = 1150000, .VideoMinRate = 1150000, .VideoBufSize = 527000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.VideoCodec = "mpeg1video", .FrameSize = "720x480", .FrameRate = NTSCRate, .VideoBitrate = 860000, .VideoMaxRate = 860000, .VideoMinRate = 860000, .VideoBufSize = 394000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.VideoCodec = "mpeg1video", .FrameSize = "320x240", .FrameRate = NTSCRate, .VideoBitrate = 780000, .VideoMaxRate = 780000, .VideoMinRate = 780000, .VideoBufSize = 357000, .AudioSampleRate = 44100, .AudioBitrate = 112000},
    {.VideoCodec = "mpeg1video", .FrameSize = "720x480", .FrameRate = "30", .VideoBitrate = 2000000, .VideoMaxRate = 2000000, .VideoMinRate = 2000000, .VideoBufSize = 917000, .AudioSampleRate = 44100, .AudioBitrate = 192000},
    {.FrameRate = NTSCRate, .FrameAspectRatio = "4:3", .VideoBitrate = 2376000, .TargetType = TargetSVCD, .TargetNorm = NormNTSC, .AudioSampleRate = 44100, .AudioBitrate = 224000},
    {.FrameRate = "25", .FrameAspectRatio = "4:3", .VideoBitrate = 2376000, .TargetType = TargetSVCD, .TargetNorm = NormPAL, .AudioSampleRate = 44100, .AudioBitrate = 224000},
    {.FrameRate = NTSCRate, .FrameAspectRatio = "4:3", .VideoBitrate = 1150000, .TargetType = TargetVCD, .TargetNorm = NormNTSC, .AudioSampleRate = 44100, .AudioBitrate = 224000},
    {.FrameRate = "25", .FrameAspectRatio = "4:3", .VideoBitrate = 1150000, .TargetType = TargetVCD, .TargetNorm = NormPAL, .AudioSampleRate = 44100, .AudioBitrate = 224000},
};

// No audio field: the container decides.
constexpr TPresetValues RMRows[] = {
    {.VideoBitrate = 1024000}, {.VideoBitrate = 750000}, {.VideoBitrate = 512000},
    {.VideoBitrate = 256000},  {.VideoBitrate = 128000},
};

// Codecs and channel count come from the entry's EveryRow (wmv2, wmav2, two channels); rows set
// only size, frame rate, sample rate and bit rates.
constexpr TPresetValues WMVRows[] = {
    {.FrameSize = "1920x1080", .FrameRate = NTSCRate, .VideoBitrate = 9000000, .AudioSampleRate = 48000, .AudioBitrate = 384000},
    {.FrameSize = "1280x720", .FrameRate = NTSCRate, .VideoBitrate = 7000000, .AudioSampleRate = 48000, .AudioBitrate = 384000},
    {.FrameSize = "320x240", .FrameRate = "25", .VideoBitrate = 1112000, .AudioSampleRate = 44100, .AudioBitrate = 192000},
    {.FrameSize = "320x240", .FrameRate = "25", .VideoBitrate = 568000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.FrameSize = "192x144", .FrameRate = "20", .VideoBitrate = 176000, .AudioSampleRate = 32000, .AudioBitrate = 48000},
    {.FrameSize = "352x288", .FrameRate = "25", .VideoBitrate = 920000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.FrameSize = "320x240", .FrameRate = "25", .VideoBitrate = 600000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.FrameSize = "352x288", .FrameRate = "25", .VideoBitrate = 400000, .AudioSampleRate = 44100, .AudioBitrate = 96000},
    {.FrameSize = "480x272", .FrameRate = "25", .VideoBitrate = 700000, .AudioSampleRate = 44100, .AudioBitrate = 192000},
    {.FrameSize = "320x240", .FrameRate = "25", .VideoBitrate = 720000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.FrameSize = "320x240", .FrameRate = "25", .VideoBitrate = 480000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.FrameSize = "352x288", .FrameRate = "24", .VideoBitrate = 768000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.FrameSize = "320x240", .FrameRate = "30", .VideoBitrate = 768000, .AudioSampleRate = 48000, .AudioBitrate = 128000},
    {.FrameSize = "320x240", .FrameRate = "25", .VideoBitrate = 380000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.FrameSize = "320x240", .FrameRate = "25", .VideoBitrate = 220000, .AudioSampleRate = 44100, .AudioBitrate = 96000},
    {.FrameSize = "320x240", .FrameRate = "25", .VideoBitrate = 2500000, .AudioSampleRate = 48000, .AudioBitrate = 196000},
    {.FrameSize = "320x240", .FrameRate = "25", .VideoBitrate = 720000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.FrameSize = "320x240", .FrameRate = "25", .VideoBitrate = 480000, .AudioSampleRate = 44100, .AudioBitrate = 96000},
};

// Each row names its own audio codec; the entry's EveryRow only adds Stereo.
constexpr TPresetValues MOVRows[] = {
    {.VideoCodec = "libx264", .VideoPreset = X264Default, .VideoBitrate = 1200000, .AudioCodec = "libfaac", .AudioSampleRate = 48000, .AudioBitrate = 320000},
    {.VideoCodec = "libx264", .VideoPreset = X264Default, .FrameSize = "848x480", .VideoBitrate = 1200000, .AudioCodec = "libfaac", .AudioSampleRate = 48000, .AudioBitrate = 320000},
    {.VideoCodec = "libx264", .VideoPreset = X264Default, .FrameSize = "720x576", .VideoBitrate = 1200000, .AudioCodec = "libfaac", .AudioSampleRate = 48000, .AudioBitrate = 320000},
    {.VideoCodec = "mjpeg", .VideoBitrate = 16384000, .AudioCodec = "libmp3lame", .AudioSampleRate = 44100, .AudioBitrate = 256000},
    {.VideoCodec = "h263", .FrameSize = "352x288", .VideoBitrate = 6144000, .AudioCodec = "libmp3lame", .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.VideoCodec = "mpeg4", .VideoBitrate = 921600, .AudioCodec = "libmp3lame", .AudioSampleRate = 44100, .AudioBitrate = 192000},
    {.VideoCodec = "h263", .FrameSize = "176x144", .VideoBitrate = 4014080, .AudioCodec = "libmp3lame", .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.VideoCodec = "mpeg4", .VideoBitrate = 614400, .AudioCodec = "libmp3lame", .AudioSampleRate = 44100, .AudioBitrate = 96000},
    {.VideoCodec = "svq1", .VideoBitrate = 921600, .AudioCodec = "libmp3lame", .AudioSampleRate = 44100, .AudioBitrate = 96000},
    {.VideoCodec = "svq1", .VideoBitrate = 921600, .AudioCodec = "adpcm_ima_qt", .AudioSampleRate = 44100, .AudioBitrate = 352000},
};

// Only the second names an audio codec; the container's default (AMR) serves the rest.
constexpr TPresetValues ThreeGPRows[] = {
    {.VideoCodec = "h263", .FrameSize = "176x144", .FrameRate = "12", .VideoBitrate = 240000, .AudioSampleRate = 8000, .AudioBitrate = 12200},
    {.VideoCodec = "mpeg4", .FrameSize = "176x144", .FrameRate = "15", .VideoBitrate = 104000, .AudioCodec = "libfaac", .AudioSampleRate = 32000, .AudioBitrate = 64000},
    {.VideoCodec = "mpeg4", .FrameSize = "176x144", .FrameRate = "12", .VideoBitrate = 64000, .AudioSampleRate = 8000, .AudioBitrate = 12200},
    {.VideoCodec = "h263", .FrameSize = "128x96", .FrameRate = "10", .VideoBitrate = 140000, .AudioSampleRate = 8000, .AudioBitrate = 10200},
    {.VideoCodec = "mpeg4", .FrameSize = "128x96", .FrameRate = "10", .VideoBitrate = 44000, .AudioSampleRate = 8000, .AudioBitrate = 6700},
};

// ---- Device class ----

constexpr TPresetValues iPodRows[] = {
    {.FrameSize = "640x480", .FrameRate = "30", .VideoBitrate = 2500000, .AudioSampleRate = 48000, .AudioBitrate = 160000},
    {.FrameSize = "480x320", .FrameRate = "30", .VideoBitrate = 2500000, .AudioSampleRate = 48000, .AudioBitrate = 160000},
    {.FrameSize = "480x320", .FrameRate = "24", .VideoBitrate = 1300000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.FrameSize = "320x240", .FrameRate = "15", .VideoBitrate = 500000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.FrameSize = "320x240", .FrameRate = "30", .VideoBitrate = 2500000, .AudioSampleRate = 48000, .AudioBitrate = 160000},
    {.FrameSize = "320x240", .FrameRate = "24", .VideoBitrate = 1000000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.FrameSize = "320x240", .FrameRate = "15", .VideoBitrate = 500000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.FrameSize = "320x240", .FrameRate = "30", .VideoBitrate = 2500000, .AudioSampleRate = 48000, .AudioBitrate = 160000},
    {.FrameSize = "320x240", .FrameRate = "24", .VideoBitrate = 1000000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.FrameSize = "320x240", .FrameRate = "15", .VideoBitrate = 500000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
};

// iPhone and iPad share their three presets.
constexpr TPresetValues iPhoneRows[] = {
    {.FrameSize = "640x480", .FrameRate = "30", .VideoBitrate = 2500000, .AudioSampleRate = 48000, .AudioBitrate = 160000},
    {.FrameSize = "480x320", .FrameRate = "30", .VideoBitrate = 1300000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.FrameSize = "320x240", .FrameRate = "15", .VideoBitrate = 500000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
};

// Video codec, audio codec and X264BlockA come from AppleDeviceAlways; rows set only size, frame
// rate, sample rate and bit rates.
constexpr TPresetValues AppleTVRows[] = {
    {.FrameSize = "640x480", .FrameRate = "24", .VideoBitrate = 5000000, .AudioSampleRate = 48000, .AudioBitrate = 160000},
    {.FrameSize = "720x540", .FrameRate = "24", .VideoBitrate = 2000000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.FrameSize = "480x360", .FrameRate = "24", .VideoBitrate = 1000000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
};

// The PSP device entry's Always layer supplies the "psp" file format, libx264, libfaac and
// X264BlockB.
constexpr TPresetValues PSPRows[] = {
    {.FrameSize = "480x272", .FrameRate = "30", .VideoBitrate = 1500000, .AudioSampleRate = 48000, .AudioBitrate = 160000},
    {.FrameSize = "368x208", .FrameRate = "24", .VideoBitrate = 1000000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.FrameSize = "368x208", .FrameRate = "15", .VideoBitrate = 500000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
};

// The entry's EveryRow gives libx264 with X264Default, not an x264 block, plus libfaac and two
// channels.
constexpr TPresetValues BlackBerryRows[] = {
    {.FrameSize = "640x480", .FrameRate = "30", .VideoBitrate = 2500000, .AudioSampleRate = 48000, .AudioBitrate = 160000},
    {.FrameSize = "480x320", .FrameRate = "30", .VideoBitrate = 1300000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.FrameSize = "320x240", .FrameRate = "15", .VideoBitrate = 500000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
};

// The entry's EveryRow gives mpeg4 video with libfaac and two channels.
constexpr TPresetValues MobilePhoneRows[] = {
    {.FrameSize = "320x240", .FrameRate = "15", .VideoBitrate = 600000, .AudioSampleRate = 48000, .AudioBitrate = 192000},
    {.FrameSize = "176x144", .FrameRate = "15", .VideoBitrate = 256000, .AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.FrameSize = "176x144", .FrameRate = "12", .VideoBitrate = 146000, .AudioSampleRate = 32000, .AudioBitrate = 96000},
    {.FrameSize = "128x96", .FrameRate = "10", .VideoBitrate = 119000, .AudioSampleRate = 22050, .AudioBitrate = 64000},
};

// ---- Audio class ----

constexpr TPresetValues WAVRows[] = {
    {.AudioCodec = "pcm_s16le", .AudioChannels = 1, .AudioSampleRate = 11025},
    {.AudioCodec = "pcm_s16le", .AudioChannels = 1, .AudioSampleRate = 22050},
    {.AudioCodec = "pcm_s24le", .AudioChannels = 2, .AudioSampleRate = 22050},
    {.AudioCodec = "pcm_s32le", .AudioChannels = 2, .AudioSampleRate = 48000},
    {.AudioCodec = "pcm_s16le", .AudioChannels = 2, .AudioSampleRate = 44000},
};

// libmp3lame comes from the entry's Always layer and two channels from Stereo.
constexpr TPresetValues MP3Rows[] = {
    {.AudioSampleRate = 44100, .AudioBitrate = 112000},
    {.AudioSampleRate = 48000, .AudioBitrate = 128000},
    {.AudioSampleRate = 48000, .AudioBitrate = 256000},
    {.AudioSampleRate = 48000, .AudioBitrate = 320000},
};

// The last row sets only the sample rate, so AudioBitrate keeps its earlier value.
constexpr TPresetValues WMARows[] = {
    {.AudioSampleRate = 48000, .AudioBitrate = 192000},
    {.AudioSampleRate = 44100, .AudioBitrate = 96000},
    {.AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.AudioSampleRate = 44100, .AudioBitrate = 128000},
    {.AudioSampleRate = 48000},
};

// ExtOptions holds the quality setting. The entry's Always layer names libtheora and libvorbis,
// but the audio class still sets DisableVideo.
constexpr TPresetValues OGGRows[] = {
    {.AudioSampleRate = 11025, .ExtOptions = "aq=4.97"},
    {.AudioSampleRate = 22050, .ExtOptions = "aq=4.97"},
    {.AudioSampleRate = 22050, .ExtOptions = "aq=4.97"},
    {.AudioSampleRate = 44100, .ExtOptions = "aq=4.97"},
    {.AudioSampleRate = 48000, .ExtOptions = "aq=8.05"},
};

// Channels vary per row; libfaac comes from the entry's Always layer.
constexpr TPresetValues AACRows[] = {
    {.AudioChannels = 1, .AudioSampleRate = 16000, .AudioBitrate = 96000},
    {.AudioChannels = 1, .AudioSampleRate = 22500, .AudioBitrate = 112000},
    {.AudioChannels = 2, .AudioSampleRate = 22500, .AudioBitrate = 224000},
    {.AudioChannels = 2, .AudioSampleRate = 44100, .AudioBitrate = 256000},
    {.AudioChannels = 2, .AudioSampleRate = 48000, .AudioBitrate = 256000},
};

// No layer of this entry names an audio codec; only Stereo is added to each row.
constexpr TPresetValues M4ARows[] = {
    {.AudioSampleRate = 44100, .AudioBitrate = 96000},
    {.AudioSampleRate = 44800, .AudioBitrate = 256000},
};

// Row i sets compression_level=i for i from 0 to 8, so the preset index equals the level.
constexpr TPresetValues FLACRows[] = {
    {.ExtOptions = "compression_level=0"}, {.ExtOptions = "compression_level=1"},
    {.ExtOptions = "compression_level=2"}, {.ExtOptions = "compression_level=3"},
    {.ExtOptions = "compression_level=4"}, {.ExtOptions = "compression_level=5"},
    {.ExtOptions = "compression_level=6"}, {.ExtOptions = "compression_level=7"},
    {.ExtOptions = "compression_level=8"},
};

// No layer names a codec; each row sets its own channel count.
constexpr TPresetValues MP2Rows[] = {
    {.AudioChannels = 1, .AudioSampleRate = 22050, .AudioBitrate = 96000},
    {.AudioChannels = 1, .AudioSampleRate = 22050, .AudioBitrate = 112000},
    {.AudioChannels = 2, .AudioSampleRate = 22050, .AudioBitrate = 128000},
};

// Shared by the iPod, iPhone, Apple TV and device-6 entries. Being in Always, it applies even when
// the preset index is out of range.
constexpr TPresetValues AppleDeviceAlways = {.VideoCodec = "libx264", .AudioCodec = "libfaac", .ExtOptions = X264BlockA};
// EveryRow for entries whose rows only need two channels added.
constexpr TPresetValues Stereo = {.AudioChannels = 2};
// Every field null or Unset, so applying it changes nothing.
constexpr TPresetValues None = {};

// class, no., always, every row, rows
constexpr TFormatPresets FormatPresets[] = {
    {fcVideo, 0, None, {.AudioCodec = "libmp3lame", .AudioChannels = 2, .AudioSampleRate = 44100}, AVIRows},
    {fcVideo, 1, None, {.AudioCodec = "libfaac", .AudioChannels = 2}, MP4Rows},
    {fcVideo, 2, None, None, FLVRows},
    {fcVideo, 3, None, None, SWFRows},
    {fcVideo, 4, None, {.AudioCodec = "mp2", .AudioChannels = 2}, MPEGRows},
    {fcVideo, 5, None, {.VideoCodec = "rv20"}, RMRows},
    {fcVideo, 6, None, {.VideoCodec = "wmv2", .AudioCodec = "wmav2", .AudioChannels = 2}, WMVRows},
    {fcVideo, 7, None, Stereo, MOVRows},
    {fcVideo, 8, None, {.AudioChannels = 1}, ThreeGPRows},

    {fcDevice, 0, AppleDeviceAlways, Stereo, iPodRows},
    {fcDevice, 1, AppleDeviceAlways, Stereo, iPhoneRows},
    {fcDevice, 2, AppleDeviceAlways, Stereo, AppleTVRows},
    {fcDevice, 3, {.FileFormat = "psp", .VideoCodec = "libx264", .AudioCodec = "libfaac", .ExtOptions = X264BlockB}, Stereo, PSPRows},
    {fcDevice, 4, None, {.VideoCodec = "libx264", .VideoPreset = X264Default, .AudioCodec = "libfaac", .AudioChannels = 2}, BlackBerryRows},
    {fcDevice, 5, None, {.VideoCodec = "mpeg4", .AudioCodec = "libfaac", .AudioChannels = 2}, MobilePhoneRows},
    {fcDevice, 6, AppleDeviceAlways, Stereo, iPhoneRows},

    {fcAudio, 0, None, None, WAVRows},
    {fcAudio, 1, {.AudioCodec = "libmp3lame"}, Stereo, MP3Rows},
    {fcAudio, 2, {.AudioCodec = "wmav2"}, Stereo, WMARows},
    {fcAudio, 3, {.VideoCodec = "libtheora", .AudioCodec = "libvorbis"}, None, OGGRows},
    {fcAudio, 4, {.AudioCodec = "libfaac"}, None, AACRows},
    {fcAudio, 5, None, Stereo, M4ARows},
    {fcAudio, 6, {.AudioCodec = "flac"}, None, FLACRows},
    {fcAudio, 7, None, None, MP2Rows},
};

// Audio formats write no picture, even where a video codec is named.
constexpr std::array<bool, FormatClassCount> ClassDisablesVideo = {false, false, true};

}  // namespace

// Builds options from the class, format number and preset index. For example, class fcAudio,
// number 6, index 3 applies Always {AudioCodec "flac"}, then None, then FLACRows[3], giving
// "compression_level=3" with DisableVideo true.
TOutputOptions BuildOutputOptions(int formatClass, int formatNumber, int presetIndex, std::size_t sourceCount) {
  // Starts from TOutputOptions defaults; every field that no layer sets keeps its default.
  TOutputOptions options;
  // Set before any check, so even an unknown format joins several sources; 0 or 1 sources gives
  // false.
  options.Join = sourceCount > 1;
  // Guards the ClassDisablesVideo index below; an out-of-range class returns with only Join set.
  if (formatClass < 0 || formatClass >= FormatClassCount) return options;
  // Indexed by the class value, so the array's order must follow the class values.
  options.DisableVideo = ClassDisablesVideo[formatClass];

  // Linear search over the 24 entries; at most one can match.
  const auto found = std::find_if(std::begin(FormatPresets), std::end(FormatPresets), [&](const TFormatPresets& entry) {
    return entry.Class == formatClass && entry.Number == formatNumber;
  });
  // An unknown number within a known class still returns Join and DisableVideo set.
  if (found == std::end(FormatPresets)) return options;

  // Always goes first so that EveryRow and the row can override it.
  Apply(found->Always, options);
  // The >= 0 test comes before the cast, so a negative index cannot wrap into a huge size_t. With
  // FLVRows' five rows, -1 and 5 both skip the two layers below and leave only Always applied.
  if (presetIndex >= 0 && static_cast<std::size_t>(presetIndex) < found->Rows.size()) {
    // Shared values go before the row so that a row can override them.
    Apply(found->EveryRow, options);
    Apply(found->Rows[presetIndex], options);
  }
  // Returned by value.
  return options;
}

// Reads the inputs from application state and passes -1 for any that cannot be found.
TOutputOptions BuildOutputOptions(const TGlobalVars& vars, std::size_t sourceCount) {
  // field is tested before vars.*field reads the format number. When it is empty, -1 goes on, and
  // -1 matches no entry because Number is an unsigned byte.
  const auto field = ClassFormatField(vars.OutputFormatClass);
  // When no format is active, the preset index becomes -1, so only the entry's Always layer is
  // applied.
  const TOutputFormat* format = ActiveFormat(vars);
  return BuildOutputOptions(vars.OutputFormatClass, field ? vars.*field : -1,
                            format ? vars.*(format->PresetIndex) : -1, sourceCount);
}
