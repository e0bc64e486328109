// The engine's option table: handlers, value conventions, blocks, presets,
// targets and the option records.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/CustomFFmpeg.h"
#include "engine/FFmpegException.h"
#include "engine/OptionPresets.h"
#include "engine/LogCapture.h"
#include "support/TempFolder.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// The file limit that every task in these tests is built with.
constexpr int kMaxFiles = 20;

// The message of the exception the call raises, or "" when none.
template <typename TCall>
std::string ErrorOf(TCall call) {
  // Only FFmpegException is caught, so any other exception still fails the test. An empty result
  // means the call did not throw at all.
  try {
    call();
  } catch (const FFmpegException& error) {
    return error.what();
  }
  return "";
}

// Returns the first entry whose name matches, whose target is the codec, and whose media mask
// includes mediaFlag. "<unset>" tells a missing entry apart from one with an empty value.
std::string CodecOption(const TCustomFFmpeg& task, const std::string& name, int mediaFlag) {
  for (const auto& entry : task.GenericOptions().Entries())
    if (entry.Name == name && entry.Target == gtCodec && (entry.MediaMask & mediaFlag)) return entry.Value;
  return "<unset>";
}

// Looks the name up among the codec-private options only.
std::string PrivateOption(const TCustomFFmpeg& task, const std::string& name) {
  const TGenericEntry* entry = task.GenericOptions().Find(name, gtCodecPrivate);
  return entry ? entry->Value : "<unset>";
}

}  // namespace

TEST(OptionTable, NamesInDispatchOrder) {
  const std::vector<std::string> expected = {
      "L", "h", "version", "formats", "codecs", "bsfs", "protocols", "filters", "loglevel", "f", "i", "y", "map",
      "map_meta_data", "map_chapters", "t", "fs", "ss", "itsoffset", "itsscale", "timestamp", "metadata", "dframes",
      "benchmark", "timelimit", "dump", "hex", "re", "loop_input", "loop_output", "v", "target", "threads", "vsync",
      "async", "adrift_threshold", "vglobal", "copyts", "copytb", "shortest", "dts_delta_threshold", "programid",
      "xerror", "copyinkf", "b", "vb", "vframes", "r", "s", "aspect", "pix_fmt", "croptop", "cropbottom", "cropleft",
      "cropright", "padtop", "padbottom", "padleft", "padright", "padcolor", "intra", "vn", "vdt", "qscale",
      "rc_override", "vcodec", "me_threshold", "sameq", "pass", "passlogfile", "deinterlace", "psnr", "vstats",
      "vstats_file", "vhook", "vfilters", "vf", "intra_matrix", "inter_matrix", "top", "dc", "vtag", "newvideo",
      "vlang", "qphist", "force_fps", "streamid", "force_key_frames", "ab", "aframes", "aq", "ar", "ac", "an",
      "acodec", "atag", "vol", "newaudio", "alang", "sample_fmt", "sn", "scodec", "newsubtitle", "slang", "stag",
      "vc", "tvstd", "isync", "muxdelay", "muxpreload", "absf", "vbsf", "sbsf", "apre", "vpre", "spre", "fpre"};
  // The comparison is order-sensitive, so moving a handler within the table fails this test even
  // when the set of names stays the same.
  EXPECT_EQ(TCustomFFmpeg::OptionNames(), expected);
}

TEST(OptionTable, ResetValues) {
  TCustomFFmpeg task(kMaxFiles);
  const TTaskSettings& s = task.Settings();
  EXPECT_EQ(s.MaxVideoFrames, INT_MAX);
  EXPECT_EQ(s.FrameRate.num, 25);
  // The reset rate has a zero denominator. Tests that need a valid rate set r first.
  EXPECT_EQ(s.FrameRate.den, 0);
  EXPECT_EQ(s.AudioSampleRate, 44100);
  EXPECT_EQ(s.AudioChannels, 2);
  EXPECT_EQ(s.AudioVolume, 256);
  EXPECT_EQ(s.IntraDCPrecision, 8);
  EXPECT_EQ(s.VideoSyncMethod, -1);
  EXPECT_DOUBLE_EQ(s.MuxPreload, 0.5);
  EXPECT_DOUBLE_EQ(s.MuxMaxDelay, 0.7);
  EXPECT_EQ(s.Verbose, 1);
  EXPECT_EQ(s.ThreadCount, 0) << "threads default to automatic";
  // TotalDuration stays -1 until t or a record's Duration gives a length.
  EXPECT_EQ(task.TotalDuration(), -1);
}

// Only "0" turns the option off. An empty value, a missing value, "1" and any other text such as
// "no" all turn it on.
TEST(OptionTable, BooleanConvention) {
  struct TCase {
    std::string Line;
    bool Expected;
  };
  const TCase CASES[] = {{"deinterlace=0", false}, {"deinterlace=", true}, {"deinterlace", true},
                         {"deinterlace=1", true},  {"deinterlace=no", true}};
  for (const auto& c : CASES) {
    TCustomFFmpeg task(kMaxFiles);
    // The option is set first in the false case, so the "=0" line has something to clear.
    if (c.Expected == false) task.ParseOption("deinterlace", "1");
    task.ApplyOptionBlock(c.Line, false);
    EXPECT_EQ(task.Settings().Deinterlace, c.Expected) << c.Line;
  }
}

TEST(OptionTable, BlockOnOneLineWithCrlfMarker) {
  TLogCapture log;
  TCustomFFmpeg task(kMaxFiles);
  // true applies the block as an input block. The literal "<CRLF>" splits the single line into two
  // options.
  task.ApplyOptionBlock("vcodec=mpeg4<CRLF>b=64", true);
  EXPECT_EQ(task.Settings().Codec[skVideo].Name, "mpeg4");
  // b=64 goes to the video codec only, and because the value is under a thousand bits a second it
  // also logs the warning checked below.
  EXPECT_EQ(CodecOption(task, "b", AV_OPT_FLAG_VIDEO_PARAM), "64");
  EXPECT_EQ(CodecOption(task, "b", AV_OPT_FLAG_AUDIO_PARAM), "<unset>") << "b is a video option";
  EXPECT_TRUE(log.Has(llWarning,
                      "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s"));
}

TEST(OptionTable, BlockLinesAndSkippedNames) {
  TCustomFFmpeg input(kMaxFiles);
  // Leading spaces are trimmed, names are lower-cased, and "\r\n", "\r" and "\n" each end a line.
  input.ApplyOptionBlock("  VCodec=mpeg4\r\nS=320x240\rvf=yadif\nacodec=copy\n", true);
  EXPECT_EQ(input.Settings().Codec[skVideo].Name, "mpeg4") << "names are lower-cased";
  EXPECT_EQ(input.Settings().FrameWidth, 320) << "an input block applies s";
  // vf in an input block is skipped rather than applied.
  EXPECT_TRUE(input.Settings().VideoFilters.empty()) << "vf waits for the output streams";
  EXPECT_TRUE(input.Settings().Codec[skAudio].Copy);

  TCustomFFmpeg output(kMaxFiles);
  // An output block skips vcodec and s but applies vol, so the reset volume of 256 becomes 512.
  output.ApplyOptionBlock("vcodec=mpeg4\ns=320x240\nvol=512", false);
  EXPECT_TRUE(output.Settings().Codec[skVideo].Name.empty()) << "an output block leaves codecs to the streams";
  EXPECT_EQ(output.Settings().FrameWidth, 0);
  EXPECT_EQ(output.Settings().AudioVolume, 512);
}

TEST(OptionTable, ValueConventionsAndMessages) {
  struct TCase {
    const char* Name;
    const char* Value;
    const char* Error;
  };
  // The message of each case must match exactly. vcd with no r fails on the frame rate, whereas
  // NormsAndTypes gives vcd a rate first.
  const TCase CASES[] = {
      {"t", "abc", "Invalid duration specification for t: abc"},
      {"timestamp", "not a date", "Invalid date specification for timestamp: not a date"},
      {"vol", "12x", "'12x' is not a valid integer value"},
      {"muxdelay", "fast", "'fast' is not a valid floating point value"},
      {"r", "fast", "Incorrect frame rate"},
      {"s", "big", "Incorrect frame size"},
      {"aspect", "4:0", "Incorrect aspect ratio specification."},
      {"aspect", "0", "Incorrect aspect ratio specification."},
      {"pix_fmt", "rainbow", "Unknown pixel format requested: rainbow"},
      {"sample_fmt", "wide", "Invalid sample format \"wide\""},
      {"qscale", "0", "qscale must be > 0.0 and <= 255"},
      {"qscale", "256", "qscale must be > 0.0 and <= 255"},
      {"croptop", "8", "Removed, use the crop filter instead"},
      {"padcolor", "000000", "Removed, use the pad filter instead"},
      {"pass", "3", "pass number can be only 1 or 2"},
      {"intra_matrix", "1,2,3", "Syntax error in matrix \"1,2,3\" at coeff 2"},
      {"vtag", "xvid5", "tag parameter must be 4 chars or int value"},
      {"metadata", "title", "Missing ="},
      {"metadata", "=x", "wrong parameter of metadata"},
      {"vbsf", "nosuchfilter", "Unknown bitstream filter nosuchfilter"},
      {"newvideo", "", "At least one output file must be specified"},
      {"target", "laserdisc", "Unknown target type"},
      {"target", "vcd", "frame_rate is invalid."},
      {"vhook", "/nonexistent/hook.so", "Failed to add video hook function: /nonexistent/hook.so"},
      {"nosuchoption", "1", "Unrecognized option 'nosuchoption'"},
      {"g", "many", "Invalid value 'many' for option 'g'"},
  };
  for (const auto& c : CASES) {
    // A fresh task per case keeps earlier options from changing the next message.
    TCustomFFmpeg task(kMaxFiles);
    EXPECT_EQ(ErrorOf([&] { task.ParseOption(c.Name, c.Value); }), c.Error) << c.Name << "=" << c.Value;
  }
}

TEST(OptionTable, AcceptedValues) {
  TCustomFFmpeg task(kMaxFiles);
  task.ParseOption("t", "10");
  task.ParseOption("ss", "00:01:02.5");
  task.ParseOption("r", "30000/1001");
  task.ParseOption("s", "vga");
  task.ParseOption("aspect", "16:9");
  task.ParseOption("vtag", "XVID");
  task.ParseOption("atag", "85");
  task.ParseOption("metadata", "title=A=B");
  task.ParseOption("map", "0.1:0.0");
  task.ParseOption("map", "1.2");
  task.ParseOption("vbsf", "h264_mp4toannexb");
  task.ParseOption("absf", "=ignored");
  task.ParseOption("fs", "5000000000");
  task.ParseOption("threads", "3");
  task.ParseOption("vsync", "2");
  const TTaskSettings& s = task.Settings();
  // t and ss are held in microseconds. 10 seconds gives 10,000,000, and 00:01:02.5 is 62.5
  // seconds, or 62,500,000.
  EXPECT_EQ(s.RecordingTime, 10000000);
  EXPECT_EQ(task.TotalDuration(), 10000000) << "t is also the expected duration";
  EXPECT_EQ(s.StartTime, 62500000);
  EXPECT_EQ(s.FrameRate.num, 30000);
  EXPECT_EQ(s.FrameRate.den, 1001);
  EXPECT_EQ(s.FrameWidth, 640);
  EXPECT_EQ(s.FrameHeight, 480);
  EXPECT_NEAR(s.FrameAspectRatio, 16.0 / 9, 1e-9);
  EXPECT_EQ(s.CodecTag[skVideo], "XVID");
  EXPECT_EQ(s.CodecTag[skAudio], "85");
  ASSERT_EQ(s.Metadata.size(), 1u);
  EXPECT_EQ(s.Metadata[0].first, "title");
  EXPECT_EQ(s.Metadata[0].second, "A=B");
  ASSERT_EQ(s.StreamMaps.size(), 2u);
  // "0.1:0.0" maps stream 1 of file 0 and syncs it to stream 0. "1.2" has no sync part, so it
  // syncs to stream 2 itself.
  EXPECT_EQ(s.StreamMaps[0].StreamIndex, 1);
  EXPECT_EQ(s.StreamMaps[0].SyncStreamIndex, 0);
  EXPECT_EQ(s.StreamMaps[1].FileIndex, 1);
  EXPECT_EQ(s.StreamMaps[1].SyncStreamIndex, 2) << "a map without sync part syncs to itself";
  ASSERT_EQ(s.BitstreamFilters[skVideo].size(), 1u);
  // "=ignored" adds no audio bitstream filter.
  EXPECT_TRUE(s.BitstreamFilters[skAudio].empty());
  // 5,000,000,000 is beyond 32 bits, so the limit is held as a 64-bit value.
  EXPECT_EQ(s.LimitFileSize, 5000000000LL);
  EXPECT_EQ(s.ThreadCount, 3);
  EXPECT_EQ(s.VideoSyncMethod, 2);
}

TEST(OptionTable, DoNothingAndWarnings) {
  TLogCapture log;
  TCustomFFmpeg task(kMaxFiles);
  task.ParseOption("y", "");
  task.ParseOption("timelimit", "5");
  // "auto" leaves ThreadCount at 0 and logs a verbose warning instead of raising an error.
  task.ParseOption("threads", "auto");
  EXPECT_TRUE(log.Has(llInfo, "Do nothing: option - y"));
  EXPECT_TRUE(log.Has(llWarning, "Warning: -timelimit not implemented on Windows"));
  EXPECT_TRUE(log.Has(llVerbose, "Warning: if the ffmpeg libraries were not compiled with thread support"));
  EXPECT_EQ(task.Settings().ThreadCount, 0);
}

// With StrictOptions off, an unknown name and a bad value are both dropped. The qmin line after
// the failing g line is still applied.
TEST(OptionTable, UnknownOptionsOnlyFailWhenStrict) {
  TCustomFFmpeg task(kMaxFiles);
  task.StrictOptions = false;
  EXPECT_NO_THROW(task.ParseOption("nosuchoption", "1"));
  EXPECT_NO_THROW(task.ApplyOptionBlock("g=many\nqmin=10", false));
  EXPECT_EQ(CodecOption(task, "qmin", AV_OPT_FLAG_VIDEO_PARAM), "10");
}

TEST(OptionTable, GenericSetterTargets) {
  TCustomFFmpeg task(kMaxFiles);
  // Each name finds its own target. probesize goes to the format, sws_flags to the scaler, and
  // vqmin, through its v prefix, to the video codec's qmin.
  task.ApplyOptionBlock("probesize=5000000\nsws_flags=lanczos\nvqmin=3\npacketsize=2048", false);
  ASSERT_NE(task.GenericOptions().Find("probesize", gtFormat), nullptr);
  EXPECT_EQ(task.GenericOptions().ScalerFlags(), SWS_LANCZOS);
  EXPECT_EQ(CodecOption(task, "qmin", AV_OPT_FLAG_VIDEO_PARAM), "3") << "v prefix: the video codec option";
  EXPECT_EQ(CodecOption(task, "qmin", AV_OPT_FLAG_AUDIO_PARAM), "<unset>");
}

TEST(OptionTable, FlagsAccumulate) {
  TCustomFFmpeg task(kMaxFiles);
  // Values starting with + or - are appended to the stored text as they come, not resolved. That
  // is why loop stays in the string after -loop.
  task.ApplyOptionBlock("flags=+loop\nflags=+mv4\nflags=-loop", false);
  EXPECT_EQ(CodecOption(task, "flags", AV_OPT_FLAG_VIDEO_PARAM), "+loop+mv4-loop");
  task.ParseOption("flags", "qpel");
  EXPECT_EQ(CodecOption(task, "flags", AV_OPT_FLAG_VIDEO_PARAM), "qpel") << "an unsigned value replaces";
}

// libfaac is replaced by its successor, with a verbose log. A later codec name clears the Copy
// flag that copy set.
TEST(OptionTable, CodecNamesAndLegacyCodecs) {
  TLogCapture log;
  TCustomFFmpeg task(kMaxFiles);
  task.ParseOption("acodec", "libfaac");
  EXPECT_EQ(task.Settings().Codec[skAudio].Name, "aac");
  EXPECT_TRUE(log.Has(llVerbose, "Codec \"libfaac\" translated to \"aac\""));
  task.ParseOption("acodec", "");
  EXPECT_EQ(task.Settings().Codec[skAudio].Name, "aac") << "an empty codec name changes nothing";
  task.ParseOption("vcodec", "copy");
  EXPECT_TRUE(task.Settings().Codec[skVideo].Copy);
  task.ParseOption("vcodec", "libx264");
  EXPECT_FALSE(task.Settings().Codec[skVideo].Copy);
  EXPECT_EQ(task.Settings().Codec[skVideo].Name, "libx264");
}

TEST(OptionPresetTable, NamesAndTexts) {
  const std::vector<std::string> names = {
      "libx264-baseline", "libx264-default", "libx264-fast", "libx264-fast_firstpass", "libx264-faster",
      "libx264-faster_firstpass", "libx264-fastfirstpass", "libx264-hq", "libx264-ipod320", "libx264-ipod640",
      "libx264-lossless_fast", "libx264-lossless_max", "libx264-lossless_medium", "libx264-lossless_slow",
      "libx264-lossless_slower", "libx264-lossless_ultrafast", "libx264-main", "libx264-max", "libx264-medium",
      "libx264-medium_firstpass", "libx264-normal", "libx264-placebo", "libx264-placebo_firstpass", "libx264-slow",
      "libx264-slow_firstpass", "libx264-slower", "libx264-slower_firstpass", "libx264-slowfirstpass",
      "libx264-superfast", "libx264-superfast_firstpass", "libx264-ultrafast", "libx264-ultrafast_firstpass",
      "libx264-veryfast", "libx264-veryfast_firstpass", "libx264-veryslow", "libx264-veryslow_firstpass"};
  std::vector<std::string> table;
  for (const auto& preset : OptionsPresets()) table.push_back(preset.Name);
  EXPECT_EQ(table, names);

  // Lookup ignores letter case.
  EXPECT_STREQ(FindOptionsPreset("LIBX264-MAIN")->Text, "flags2=-dct8x8");
  EXPECT_STREQ(FindOptionsPreset("libx264-default")->Text,
               "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
               "me_method=hex\nsubq=7\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
               "b_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=3\ndirectpred=1\ntrellis=1\n"
               "flags2=+mixed_refs+wpred+dct8x8+fastpskip\nwpredp=2");
  const std::pair<const char*, const char*> SHARED[] = {
      {"libx264-fast_firstpass", "libx264-medium_firstpass"},
      {"libx264-placebo", "libx264-placebo_firstpass"},
      {"libx264-slow_firstpass", "libx264-slower_firstpass"},
      {"libx264-ultrafast", "libx264-ultrafast_firstpass"}};
  // The two presets of each pair must carry identical text.
  for (const auto& [first, second] : SHARED)
    EXPECT_STREQ(FindOptionsPreset(first)->Text, FindOptionsPreset(second)->Text) << first;
  EXPECT_EQ(FindOptionsPreset("libx264-nosuch"), nullptr);
}

// vpre after vcodec libx264 loads the preset named libx264-hq. Its effect shows as the
// codec-private option preset=slow. The not-found message names the short name given.
TEST(OptionPresets, VideoPresetByCodecAndName) {
  TCustomFFmpeg task(kMaxFiles);
  task.ParseOption("vcodec", "libx264");
  task.ParseOption("vpre", "hq");
  EXPECT_EQ(PrivateOption(task, "preset"), "slow") << "hq after libx264 loads libx264-hq";
  EXPECT_EQ(ErrorOf([&] { task.ParseOption("vpre", "nosuch"); }), "Preset \"nosuch\" not found");
}

TEST(OptionPresets, PresetFiles) {
  TTempFolder folder;
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(folder.File(name), std::ios::binary) << text;
    return folder.File(name);
  };
  TCustomFFmpeg task(kMaxFiles);
  // Blank lines and lines starting with # (after leading spaces) are skipped. Names are trimmed,
  // and a codec line works in any letter case.
  const std::string good = write("good.ffpreset", "  # a comment\r\n\r\nqmin=12\r\n VCODEC=mpeg4 \r\n#qmax=1\n");
  task.ParseOption("fpre", good);
  EXPECT_EQ(CodecOption(task, "qmin", AV_OPT_FLAG_VIDEO_PARAM), "12");
  EXPECT_EQ(CodecOption(task, "qmax", AV_OPT_FLAG_VIDEO_PARAM), "<unset>") << "a # line is skipped";
  EXPECT_EQ(task.Settings().Codec[skVideo].Name, "mpeg4") << "codec lines set the codec in any letter case";

  const std::string noEquals = write("bad.ffpreset", "qmin=10\nqmax\n");
  // A line without "=" fails with the file's path followed by the raw line.
  EXPECT_EQ(ErrorOf([&] { task.ParseOption("fpre", noEquals); }), noEquals + ": Invalid syntax: \"qmax\"");
  const std::string badValue = write("value.ffpreset", "qmin=lots");
  // A bad value gives the codec's own message, then "\r\n", then the file's path with the line and
  // how it was split.
  EXPECT_EQ(ErrorOf([&] { task.ParseOption("fpre", badValue); }),
            "Invalid value 'lots' for option 'qmin'\r\n" + badValue +
                ": Invalid option or argument: \"qmin=lots\", parsed as \"qmin\" = \"lots\"");
  TCustomFFmpeg lenient(kMaxFiles);
  lenient.StrictOptions = false;
  // With StrictOptions off, the same bad line is dropped silently.
  EXPECT_NO_THROW(lenient.ParseOption("fpre", badValue));
}

TEST(OptionTargets, PalDvd) {
  TLogCapture log;
  TCustomFFmpeg task(kMaxFiles);
  // ac=1 is set before the target, and the target then raises it to two channels.
  task.ParseOption("ac", "1");
  task.ParseOption("target", "pal-dvd");
  const TTaskSettings& s = task.Settings();
  EXPECT_EQ(s.FrameWidth, 720);
  EXPECT_EQ(s.FrameHeight, 576);
  EXPECT_EQ(s.FrameRate.num, 25);
  EXPECT_EQ(s.FrameRate.den, 1);
  // The DVD target sets 448000 for audio and 6000000 for video, and it logs that it assumes 16:9.
  EXPECT_EQ(CodecOption(task, "b", AV_OPT_FLAG_AUDIO_PARAM), "448000");
  EXPECT_EQ(CodecOption(task, "b", AV_OPT_FLAG_VIDEO_PARAM), "6000000");
  EXPECT_NEAR(s.FrameAspectRatio, 16.0 / 9, 1e-9);
  EXPECT_EQ(s.AudioSampleRate, 48000);
  EXPECT_EQ(s.AudioChannels, 2) << "one channel becomes two";
  EXPECT_EQ(s.FileFormat, "dvd");
  EXPECT_EQ(s.Codec[skVideo].Name, "mpeg2video");
  EXPECT_EQ(s.Codec[skAudio].Name, "ac3");
  EXPECT_TRUE(log.Has("Assuming 16:9 for aspect ratio"));
}

TEST(OptionTargets, NormsAndTypes) {
  struct TCase {
    const char* Rate;  // "r" before the target, or nullptr
    const char* Target;
    int Width, Height;
    int RateNum, RateDen;
    const char* PixelFormat;
  };
  // With no norm in the name, the rate given earlier decides it: 30000/1001 gives NTSC and 25
  // gives PAL. A rate of 12 matches neither and falls back to NTSC.
  const TCase CASES[] = {
      {"30000/1001", "vcd", 352, 240, 30000, 1001, nullptr},
      {"25", "svcd", 480, 576, 25, 1, nullptr},
      {nullptr, "ntsc-dv", 720, 480, 30000, 1001, "yuv411p"},
      {nullptr, "pal-dv50", 720, 576, 25, 1, "yuv422p"},
      {nullptr, "film-dvd", 720, 576, 24000, 1001, nullptr},
      {"12", "vcd", 352, 240, 30000, 1001, nullptr},  // undecided: the option's NTSC fallback
  };
  for (const auto& c : CASES) {
    TCustomFFmpeg task(kMaxFiles);
    if (c.Rate) task.ParseOption("r", c.Rate);
    task.ParseOption("target", c.Target);
    const TTaskSettings& s = task.Settings();
    EXPECT_EQ(s.FrameWidth, c.Width) << c.Target;
    EXPECT_EQ(s.FrameHeight, c.Height) << c.Target;
    EXPECT_EQ(s.FrameRate.num, c.RateNum) << c.Target;
    EXPECT_EQ(s.FrameRate.den, c.RateDen) << c.Target;
    if (c.PixelFormat) {
      EXPECT_STREQ(av_get_pix_fmt_name(s.PixelFormat), c.PixelFormat) << c.Target;
    }
  }
  TCustomFFmpeg task(kMaxFiles);
  task.ParseOption("r", "12");
  // The third argument is the fallback used when the rate decides nothing. With "pal", vcd becomes
  // 352x288 instead of 352x240.
  task.ApplyTarget("vcd", "auto", "pal");
  EXPECT_EQ(task.Settings().FrameHeight, 288) << "the record's PAL fallback";
}

// ExtOptions runs as an input block: acodec and s apply, while vf is skipped. StartTime is in
// microseconds, so 1500000 is 1.5 seconds.
TEST(OptionRecords, InputRecord) {
  TCustomFFmpeg task(kMaxFiles);
  TInputOptions options;
  options.FileFormat = "mpeg";
  options.StartTime = 1500000;
  options.ProgramID = 3;
  options.ExtOptions = "acodec=ac3\r\nvf=yadif\r\ns=352x288";
  task.ApplyInputOptions(options);
  EXPECT_EQ(task.Settings().FileFormat, "mpeg");
  EXPECT_EQ(task.Settings().StartTime, 1500000);
  EXPECT_EQ(task.Settings().ProgramId, 3);
  EXPECT_EQ(task.Settings().Codec[skAudio].Name, "ac3");
  EXPECT_EQ(task.Settings().FrameWidth, 352);
  EXPECT_TRUE(task.Settings().VideoFilters.empty());
}

// Record fields win for the first stream. Block values that the record also sets are kept in the
// returned defaults for later streams, and a newvideo line in the block raises no error here.
TEST(OptionRecords, OutputRecordOrderAndStreamDefaults) {
  TCustomFFmpeg task(kMaxFiles);
  TOutputOptions options;
  options.VideoCodec = "mpeg4";
  options.FrameSize = "320x240";
  options.VideoBitrate = 800000;
  options.AudioBitrate = 128000;
  options.AudioChannels = 1;
  options.Duration = 5000000;
  options.Info.Title = "Movie";
  options.Info.Year = 2010;
  options.ExtOptions = "vcodec=libx264\r\nacodec=libmp3lame\r\ns=640x480\r\nnewvideo\r\ng=12";
  TStreamDefaults defaults = task.ApplyOutputOptions(options);
  const TTaskSettings& s = task.Settings();
  EXPECT_EQ(s.Codec[skVideo].Name, "mpeg4") << "the record field wins for the first stream";
  EXPECT_EQ(s.Codec[skAudio].Name, "libmp3lame") << "the block gives what the record leaves empty";
  EXPECT_EQ(s.FrameWidth, 320);
  EXPECT_EQ(s.AudioChannels, 1);
  EXPECT_EQ(s.RecordingTime, 5000000);
  EXPECT_EQ(task.TotalDuration(), 5000000);
  EXPECT_EQ(CodecOption(task, "b", AV_OPT_FLAG_VIDEO_PARAM), "800000");
  EXPECT_EQ(CodecOption(task, "b", AV_OPT_FLAG_AUDIO_PARAM), "128000");
  EXPECT_EQ(CodecOption(task, "g", AV_OPT_FLAG_VIDEO_PARAM), "12");
  ASSERT_GE(s.Metadata.size(), 2u);
  EXPECT_EQ(s.Metadata[0].first, "year");
  EXPECT_EQ(s.Metadata[1].second, "Movie");
  // Take hands out each value once. The first call gives the block's libx264 and the second the
  // record's mpeg4.
  EXPECT_EQ(defaults.Take("vcodec"), "libx264") << "the next video stream gets the block's codec";
  EXPECT_EQ(defaults.Take("vcodec"), "mpeg4") << "then the default";
  EXPECT_EQ(defaults.Take("s"), "640x480");
}

// r=25 is set first, yet the height comes from the norm the record names. With a target set, the
// record's VideoBitrate of 100000 is not applied.
TEST(OptionRecords, TargetRecordSkipsBitrates) {
  TCustomFFmpeg task(kMaxFiles);
  task.ParseOption("r", "25");
  TOutputOptions options;
  options.TargetType = 3;
  options.TargetNorm = 2;
  options.VideoBitrate = 100000;
  task.ApplyOutputOptions(options);
  EXPECT_EQ(task.Settings().FrameHeight, 480) << "the record's NTSC norm";
  EXPECT_EQ(CodecOption(task, "b", AV_OPT_FLAG_VIDEO_PARAM), "6000000") << "a target keeps its bit rate";
}

// The DVD target's 448 kbit/s are AC-3's; MPEG audio stops at 384.
TEST(OptionRecords, TargetAudioBitrateOnlyForTheTargetsCodec) {
  // An empty codec or ac3 keeps the target's 448000. mp2 gets the record's 224000 instead.
  const struct {
    const char* Codec;
    const char* Bitrate;
  } CASES[] = {{"", "448000"}, {"ac3", "448000"}, {"mp2", "224000"}};
  for (const auto& c : CASES) {
    TCustomFFmpeg task(kMaxFiles);
    TOutputOptions options;
    options.TargetType = 3;
    options.TargetNorm = 1;
    options.AudioCodec = c.Codec;
    options.AudioBitrate = 224000;
    task.ApplyOutputOptions(options);
    EXPECT_EQ(CodecOption(task, "b", AV_OPT_FLAG_AUDIO_PARAM), c.Bitrate) << c.Codec;
  }
}
