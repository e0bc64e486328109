/*
 * Tests that turn a format and preset index into TOutputOptions, the record of encoder settings
 * handed to the engine. Each expected record starts from a default-constructed TOutputOptions, and
 * a lambda sets only the fields the preset should set. Comparing whole records then also catches
 * any field that was set by mistake. Other tests cover an index outside the list, the Join flag
 * that depends on the number of sources, a check that no preset equals the format's fallback, and
 * the overload that picks the active preset from TGlobalVars.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "convert/ActivePreset.h"
#include "convert/FormatCatalogue.h"
#include "convert/PresetOptions.h"

// Lets googletest print a mismatched TOutputOptions field by field in EXPECT_EQ failures, not as
// raw bytes. It is declared outside the anonymous namespace so argument-dependent lookup can find
// it next to the type.
void PrintTo(const TOutputOptions& o, std::ostream* out) {
  *out << "{f=" << o.FileFormat << " vcodec=" << o.VideoCodec << " vtag=" << o.VideoTag << " vpre=" << o.VideoPreset
       << " s=" << o.FrameSize << " r=" << o.FrameRate << " aspect=" << o.FrameAspectRatio << " vb=" << o.VideoBitrate
       << " maxrate=" << o.VideoMaxRate << " minrate=" << o.VideoMinRate << " bufsize=" << o.VideoBufSize
       << " target=" << o.TargetType << "/" << o.TargetNorm << " acodec=" << o.AudioCodec << " ac=" << o.AudioChannels
       << " ar=" << o.AudioSampleRate << " ab=" << o.AudioBitrate << " vn=" << o.DisableVideo << " join=" << o.Join
       << " ext=" << testing::PrintToString(o.ExtOptions) << " ...}";
}

namespace {

// Joins lines with a separator; closeLast also puts one after the last line. For example,
// {"a","b"} with "\r\n" gives "a\r\nb\r\n" when closeLast is true and "a\r\nb" when it is false.
std::string Lines(const std::vector<std::string>& lines, const std::string& separator, bool closeLast) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i + 1 < lines.size() || closeLast ? separator : "");
  return text;
}

// Extra encoder settings the presets give as one CRLF-separated block. This block ends with CRLF,
// so the expected text must match that ending byte for byte.
const std::string BlockA = Lines({"flags=+loop", "cmp=+chroma", "deblockalpha=0", "deblockbeta=0", "crf=24", "refs=1",
                                  "coder=0", "me_range=16", "subq=5", "partitions=+parti4x4+parti8x8+partp8x8", "g=250",
                                  "keyint_min=25", "level=30", "qmin=10", "qmax=51", "trellis=2", "sc_threshold=40",
                                  "i_qfactor=0.71"},
                                 "\r\n", true);

// The second block has no CRLF after its last line, so closeLast is false here.
const std::string BlockB =
    Lines({"flags=+loop", "cmp=+chroma", "partitions=+parti4x4+partp8x8+partb8x8", "me_method=umh", "subq=5",
           "trellis=1", "refs=2", "bf=1", "coder=1", "me_range=16", "g=300", "keyint_min=25", "sc_threshold=40",
           "i_qfactor=0.71", "bt=64k", "maxrate=4M", "bufsize=4M", "rc_eq='blurCplx^(1-qComp)'", "qcomp=0.6", "qmin=10",
           "qmax=51", "qdiff=4", "level=21"},
          "\r\n", false);

// One row of the representative-preset table.
struct TPresetCase {
  const char* Format;
  int Preset;
  // The number of sources being converted, passed through to BuildOutputOptions; it decides Join.
  size_t Sources;
  // Sets what the preset must set on a reset record; everything else must
  // keep its reset value.
  std::function<void(TOutputOptions&)> Expect;
};

// Looks up the format by its name. EXPECT_NE records a failure without stopping, and a default
// record is returned so the caller's comparison fails too, rather than the test dereferencing
// null.
TOutputOptions Built(const char* formatName, int preset, size_t sources) {
  const TOutputFormat* format = FindOutputFormat(formatName);
  EXPECT_NE(format, nullptr) << formatName;
  return format ? BuildOutputOptions(format->Class, format->Number, preset, sources) : TOutputOptions{};
}

}  // namespace

TEST(PresetOptions, RepresentativePresetsAcrossAllFormats) {
  // Rows sample the lists of every format and several positions within them, including high
  // indexes such as AVI 21 and MPEG 13.
  const TPresetCase cases[] = {
      {"AVI", 3, 3, [](TOutputOptions& o) {
         o.Join = true;
         o.VideoCodec = "mpeg4"; o.VideoTag = "XVID"; o.VideoBitrate = 1500000;
         o.AudioCodec = "libmp3lame"; o.AudioChannels = 2; o.AudioSampleRate = 44100; o.AudioBitrate = 192000;
       }},
      {"AVI", 1, 1, [](TOutputOptions& o) {
         o.VideoCodec = "libx264"; o.VideoPreset = "libx264-default"; o.FrameSize = "1920x1080";
         o.FrameAspectRatio = "16:9"; o.VideoBitrate = 4200000;
         o.AudioCodec = "libmp3lame"; o.AudioChannels = 2; o.AudioSampleRate = 44100; o.AudioBitrate = 256000;
       }},
      {"AVI", 21, 1, [](TOutputOptions& o) {
         o.VideoCodec = "mjpeg"; o.FrameSize = "640x480"; o.VideoBitrate = 4096000;
         o.AudioCodec = "pcm_s16le"; o.AudioChannels = 2; o.AudioSampleRate = 44100; o.AudioBitrate = 1411000;
       }},
      {"AVI", 17, 1, [](TOutputOptions& o) {
         o.VideoCodec = "mpeg4"; o.VideoTag = "XVID"; o.FrameSize = "720x480"; o.FrameRate = "30";
         o.VideoBitrate = 1200000;
         o.AudioCodec = "libmp3lame"; o.AudioChannels = 2; o.AudioSampleRate = 44100; o.AudioBitrate = 705000;
       }},
      {"MP4", 0, 1, [](TOutputOptions& o) {
         o.VideoCodec = "libx264"; o.FrameSize = "320x240"; o.FrameRate = "30"; o.VideoBitrate = 640000;
         o.AudioCodec = "libfaac"; o.AudioChannels = 2; o.AudioSampleRate = 44100; o.AudioBitrate = 128000;
         o.ExtOptions = BlockA;
       }},
      {"MP4", 6, 2, [](TOutputOptions& o) {
         o.Join = true;
         o.FileFormat = "psp"; o.VideoCodec = "libx264"; o.FrameAspectRatio = "16:9"; o.FrameSize = "848x480";
         o.FrameRate = "30000/1001"; o.VideoBitrate = 2600000;
         o.AudioCodec = "libfaac"; o.AudioChannels = 2; o.AudioSampleRate = 48000; o.AudioBitrate = 768000;
         o.ExtOptions = BlockB;
       }},
      {"MP4", 14, 1, [](TOutputOptions& o) {
         o.VideoCodec = "mpeg4"; o.FrameRate = "25"; o.VideoBitrate = 2500000;
         o.AudioCodec = "libfaac"; o.AudioChannels = 2; o.AudioSampleRate = 48000; o.AudioBitrate = 256000;
       }},
      {"FLV", 4, 1, [](TOutputOptions& o) {
         o.FrameSize = "276x144"; o.FrameRate = "15"; o.VideoBitrate = 480000;
         o.AudioChannels = 1; o.AudioSampleRate = 11025; o.AudioBitrate = 24000;
       }},
      {"FLV", 1, 1, [](TOutputOptions& o) {
         o.VideoCodec = "libx264"; o.VideoPreset = "libx264-default"; o.FrameRate = "20"; o.VideoBitrate = 930000;
         o.AudioChannels = 2; o.AudioSampleRate = 44100; o.AudioBitrate = 160000;
       }},
      {"SWF", 0, 1, [](TOutputOptions& o) {
         o.FrameRate = "25"; o.VideoBitrate = 1200000;
         o.AudioChannels = 2; o.AudioSampleRate = 44100; o.AudioBitrate = 160000;
       }},
      {"MPEG", 0, 1, [](TOutputOptions& o) {
         o.VideoCodec = "mpeg2video"; o.FrameSize = "1920x1080"; o.FrameRate = "30000/1001";
         o.FrameAspectRatio = "4:3"; o.VideoBitrate = 15000000; o.VideoMaxRate = 15000000;
         o.VideoMinRate = 15000000; o.VideoBufSize = 6881000;
         o.AudioCodec = "mp2"; o.AudioChannels = 2; o.AudioSampleRate = 48000; o.AudioBitrate = 224000;
       }},
      {"MPEG", 2, 1, [](TOutputOptions& o) {
         // Presets for a disc standard set TargetType and TargetNorm rather than a frame size or
         // video codec.
         o.TargetType = 3; o.TargetNorm = 2; o.FrameRate = "30000/1001"; o.FrameAspectRatio = "4:3";
         o.VideoBitrate = 4000000;
         o.AudioCodec = "mp2"; o.AudioChannels = 2; o.AudioSampleRate = 48000; o.AudioBitrate = 224000;
       }},
      {"MPEG", 13, 1, [](TOutputOptions& o) {
         o.TargetType = 1; o.TargetNorm = 1; o.FrameRate = "25"; o.FrameAspectRatio = "4:3";
         o.VideoBitrate = 1150000;
         o.AudioCodec = "mp2"; o.AudioChannels = 2; o.AudioSampleRate = 44100; o.AudioBitrate = 224000;
       }},
      {"RM", 4, 1, [](TOutputOptions& o) { o.VideoCodec = "rv20"; o.VideoBitrate = 128000; }},
      {"WMV", 15, 1, [](TOutputOptions& o) {
         o.VideoCodec = "wmv2"; o.FrameRate = "25"; o.FrameSize = "320x240"; o.VideoBitrate = 2500000;
         o.AudioCodec = "wmav2"; o.AudioChannels = 2; o.AudioSampleRate = 48000; o.AudioBitrate = 196000;
       }},
      {"MOV", 9, 1, [](TOutputOptions& o) {
         o.VideoCodec = "svq1"; o.VideoBitrate = 921600;
         o.AudioCodec = "adpcm_ima_qt"; o.AudioChannels = 2; o.AudioSampleRate = 44100; o.AudioBitrate = 352000;
       }},
      {"3GP", 0, 1, [](TOutputOptions& o) {
         o.VideoCodec = "h263"; o.FrameSize = "176x144"; o.FrameRate = "12"; o.VideoBitrate = 240000;
         o.AudioChannels = 1; o.AudioSampleRate = 8000; o.AudioBitrate = 12200;
       }},
      {"iPod", 8, 1, [](TOutputOptions& o) {
         o.VideoCodec = "libx264"; o.FrameSize = "320x240"; o.FrameRate = "24"; o.VideoBitrate = 1000000;
         o.AudioCodec = "libfaac"; o.AudioChannels = 2; o.AudioSampleRate = 44100; o.AudioBitrate = 128000;
         o.ExtOptions = BlockA;
       }},
      {"iPod", 9, 1, [](TOutputOptions& o) {
         o.VideoCodec = "libx264"; o.FrameSize = "320x240"; o.FrameRate = "15"; o.VideoBitrate = 500000;
         o.AudioCodec = "libfaac"; o.AudioChannels = 2; o.AudioSampleRate = 44100; o.AudioBitrate = 128000;
         o.ExtOptions = BlockA;
       }},
      {"AppleTV", 0, 1, [](TOutputOptions& o) {
         o.VideoCodec = "libx264"; o.FrameSize = "640x480"; o.FrameRate = "24"; o.VideoBitrate = 5000000;
         o.AudioCodec = "libfaac"; o.AudioChannels = 2; o.AudioSampleRate = 48000; o.AudioBitrate = 160000;
         o.ExtOptions = BlockA;
       }},
      {"iPad", 1, 1, [](TOutputOptions& o) {
         o.VideoCodec = "libx264"; o.FrameSize = "480x320"; o.FrameRate = "30"; o.VideoBitrate = 1300000;
         o.AudioCodec = "libfaac"; o.AudioChannels = 2; o.AudioSampleRate = 44100; o.AudioBitrate = 128000;
         o.ExtOptions = BlockA;
       }},
      {"PSP", 0, 1, [](TOutputOptions& o) {
         o.FileFormat = "psp"; o.VideoCodec = "libx264"; o.FrameSize = "480x272"; o.FrameRate = "30";
         o.VideoBitrate = 1500000;
         o.AudioCodec = "libfaac"; o.AudioChannels = 2; o.AudioSampleRate = 48000; o.AudioBitrate = 160000;
         o.ExtOptions = BlockB;
       }},
      {"BlackBerry", 1, 1, [](TOutputOptions& o) {
         o.VideoCodec = "libx264"; o.VideoPreset = "libx264-default"; o.FrameSize = "480x320"; o.FrameRate = "30";
         o.VideoBitrate = 1300000;
         o.AudioCodec = "libfaac"; o.AudioChannels = 2; o.AudioSampleRate = 44100; o.AudioBitrate = 128000;
       }},
      {"MobilePhone", 3, 1, [](TOutputOptions& o) {
         o.VideoCodec = "mpeg4"; o.FrameSize = "128x96"; o.FrameRate = "10"; o.VideoBitrate = 119000;
         o.AudioCodec = "libfaac"; o.AudioChannels = 2; o.AudioSampleRate = 22050; o.AudioBitrate = 64000;
       }},
      {"WAV", 4, 1, [](TOutputOptions& o) {
         // Audio-only formats set DisableVideo and leave every video field at its default, except
         // where a row sets a codec name as well.
         o.DisableVideo = true; o.AudioCodec = "pcm_s16le"; o.AudioChannels = 2; o.AudioSampleRate = 44000;
       }},
      {"MP3", 0, 1, [](TOutputOptions& o) {
         o.DisableVideo = true; o.AudioCodec = "libmp3lame"; o.AudioChannels = 2; o.AudioSampleRate = 44100;
         o.AudioBitrate = 112000;
       }},
      {"WMA", 4, 1, [](TOutputOptions& o) {
         o.DisableVideo = true; o.AudioCodec = "wmav2"; o.AudioChannels = 2; o.AudioSampleRate = 48000;
       }},
      {"OGG", 4, 1, [](TOutputOptions& o) {
         o.DisableVideo = true; o.VideoCodec = "libtheora"; o.AudioCodec = "libvorbis"; o.AudioSampleRate = 48000;
         o.ExtOptions = "aq=8.05";
       }},
      {"AAC", 1, 1, [](TOutputOptions& o) {
         o.DisableVideo = true; o.AudioCodec = "libfaac"; o.AudioChannels = 1; o.AudioSampleRate = 22500;
         o.AudioBitrate = 112000;
       }},
      {"M4A", 1, 1, [](TOutputOptions& o) {
         o.DisableVideo = true; o.AudioChannels = 2; o.AudioSampleRate = 44800; o.AudioBitrate = 256000;
       }},
      {"FLAC", 5, 1, [](TOutputOptions& o) {
         o.DisableVideo = true; o.AudioCodec = "flac"; o.ExtOptions = "compression_level=5";
       }},
      {"MP2", 0, 1, [](TOutputOptions& o) {
         o.DisableVideo = true; o.AudioChannels = 1; o.AudioSampleRate = 22050; o.AudioBitrate = 96000;
       }},
  };
  // A fresh record per row, so values from one row cannot carry over into the next.
  for (const TPresetCase& c : cases) {
    TOutputOptions expected;
    c.Expect(expected);
    EXPECT_EQ(Built(c.Format, c.Preset, c.Sources), expected) << c.Format << " preset " << c.Preset;
  }
}

// Join is set only for two or more sources. Zero and one both leave it false, and this holds for a
// bare class and format number as well.
TEST(PresetOptions, JoinFollowsTheNumberOfSources) {
  EXPECT_FALSE(Built("AVI", 3, 0).Join);
  EXPECT_FALSE(Built("AVI", 3, 1).Join);
  EXPECT_TRUE(Built("AVI", 3, 2).Join);
  EXPECT_TRUE(BuildOutputOptions(7, 0, 0, 5).Join);
}

// Both -1 and PresetCount(format), one past the last entry, must give only the values the format
// sets whatever the preset. For most formats that is nothing at all.
TEST(PresetOptions, IndexOutsideTheListSetsOnlyWhatTheFormatAlwaysSets) {
  struct {
    const char* Format;
    std::function<void(TOutputOptions&)> Expect;
  } const cases[] = {
      {"AVI", [](TOutputOptions&) {}},
      {"MPEG", [](TOutputOptions&) {}},
      {"iPod", [](TOutputOptions& o) { o.VideoCodec = "libx264"; o.AudioCodec = "libfaac"; o.ExtOptions = BlockA; }},
      {"PSP", [](TOutputOptions& o) {
         o.FileFormat = "psp"; o.VideoCodec = "libx264"; o.AudioCodec = "libfaac"; o.ExtOptions = BlockB;
       }},
      {"BlackBerry", [](TOutputOptions&) {}},
      {"OGG", [](TOutputOptions& o) { o.DisableVideo = true; o.VideoCodec = "libtheora"; o.AudioCodec = "libvorbis"; }},
      {"FLAC", [](TOutputOptions& o) { o.DisableVideo = true; o.AudioCodec = "flac"; }},
      {"M4A", [](TOutputOptions& o) { o.DisableVideo = true; }},
  };
  for (const auto& c : cases) {
    TOutputOptions expected;
    c.Expect(expected);
    // The dereference relies on each name in the table being known to FindOutputFormat.
    const TOutputFormat& format = *FindOutputFormat(c.Format);
    EXPECT_EQ(Built(c.Format, -1, 1), expected) << c.Format;
    EXPECT_EQ(Built(c.Format, PresetCount(format), 1), expected) << c.Format;
  }

  // Bare class and format numbers with preset 0 are checked against explicit records. Join comes
  // only from the source count, and DisableVideo or nothing at all comes from the format.
  TOutputOptions joinedOnly;
  joinedOnly.Join = true;
  EXPECT_EQ(BuildOutputOptions(3, 0, 0, 2), joinedOnly);
  TOutputOptions audioOnly;
  audioOnly.DisableVideo = true;
  EXPECT_EQ(BuildOutputOptions(2, 8, 0, 1), audioOnly);
  EXPECT_EQ(BuildOutputOptions(0, 9, 0, 1), TOutputOptions{});
}

// A list entry without its own row would silently convert with the format's
// fallback values; every preset must set something of its own.
TEST(PresetOptions, EveryPresetOfEveryListHasItsOwnValues) {
  for (const TOutputFormat& format : OutputFormats()) {
    const TOutputOptions fallback = BuildOutputOptions(format.Class, format.Number, -1, 1);
    for (int preset = 0; preset < PresetCount(format); ++preset)
      EXPECT_NE(BuildOutputOptions(format.Class, format.Number, preset, 1), fallback) << format.Key << " " << preset;
  }
}

// BuildOutputOptions(vars, sources) reads OutputFormatClass to choose which format number and
// which per-format preset field apply. Fields for a class that is not active are ignored.
TEST(PresetOptions, ChoiceStateSelectsTheActivePreset) {
  TGlobalVars vars;
  vars.OutputFormatClass = fcDevice;
  vars.OutputDeviceFormat = 0;  // iPod
  vars.OutputiPodPreset = 9;
  vars.OutputVideoFormat = 0;  // AVI, not active
  // These are set so that the device case below must ignore them, and the video case must use
  // them.
  vars.OutputAVIPreset = 0;
  const TOutputOptions device = BuildOutputOptions(vars, 1);
  EXPECT_EQ(device, Built("iPod", 9, 1));

  vars.OutputFormatClass = fcVideo;
  // Switching only the class is enough to select AVI preset 0, and with two sources that record
  // also has Join.
  EXPECT_EQ(BuildOutputOptions(vars, 2), Built("AVI", 0, 2));

  vars.OutputFormatClass = fcAudio;
  vars.OutputAudioFormat = 6;
  vars.OutputFLACPreset = 2;
  // Audio format 6 with FLAC preset 2 must give that preset's compression level in ExtOptions.
  EXPECT_EQ(BuildOutputOptions(vars, 1).ExtOptions, "compression_level=2");
}
