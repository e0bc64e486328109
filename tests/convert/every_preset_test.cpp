// Every preset of every format converts a chapter of the sample disc into a
// file that libavformat reads back with what the preset asked for: the
// container, the codecs, the picture size and rate, the audio rate and
// channels, and the length of the chapter.
//
// Half the presets take a PAL 4:3 chapter with AC-3 audio, the other half an
// NTSC 16:9 chapter with LPCM audio, so that both kinds of DVD title meet
// every format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "convert/FormatCatalogue.h"
#include "convert/PresetOptions.h"
#include "dvd/DvdAddress.h"
#include "dvd/DvdPlugin.h"
#include "dvd/SampleManifest.h"
#include "dvd/SourceAddress.h"
#include "engine/FFEncode.h"
#include "support/MediaFixtures.h"
#include "support/TempFolder.h"

extern "C" {
#include <libavutil/parseutils.h>
}

namespace {

struct TPresetCase {
  const TOutputFormat* Format;
  int Preset;
};

void PrintTo(const TPresetCase& c, std::ostream* out) { *out << c.Format->Name << " preset " << c.Preset; }

std::vector<TPresetCase> AllPresets() {
  std::vector<TPresetCase> cases;
  for (const TOutputFormat& format : OutputFormats())
    for (int preset = 0; preset < PresetCount(format); ++preset) cases.push_back({&format, preset});
  return cases;
}

// The chapter a preset converts, with what the source itself has.
struct TSourceChapter {
  int Title;
  int Chapter;
  int Width, Height;
  AVRational Rate;
};
const TSourceChapter kPalChapter = {1, 2, 720, 576, {25, 1}};
const TSourceChapter kNtscChapter = {4, 1, 720, 480, {30000, 1001}};
constexpr int kSourceChannels = 2;  // both chapters' first audio track

// What each file's container is called when it is read back, and the codecs
// it takes when the preset names none (FFmpeg 5.1 has no AMR-NB encoder, so
// 3GP falls back to AAC).
struct TContainer {
  const char* Demuxer;
  const char* Video;
  const char* Audio;
};
const std::map<std::string, TContainer> kContainers = {
    {".avi", {"avi", "mpeg4", "mp3"}},
    {".mp4", {"mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac"}},
    {".mov", {"mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac"}},
    {".3gp", {"mov,mp4,m4a,3gp,3g2,mj2", "h263", "aac"}},
    {".m4a", {"mov,mp4,m4a,3gp,3g2,mj2", nullptr, "aac"}},
    {".flv", {"flv", "flv1", "mp3"}},
    {".swf", {"swf", "flv1", "mp3"}},
    {".mpg", {"mpeg", "mpeg1video", "mp2"}},
    {".rm", {"rm", "rv10", "ac3"}},
    {".wmv", {"asf", "msmpeg4v3", "wmav2"}},
    {".wma", {"asf", nullptr, "wmav2"}},
    {".wav", {"wav", nullptr, "pcm_s16le"}},
    {".mp3", {"mp3", nullptr, "mp3"}},
    {".mp2", {"mp3", nullptr, "mp2"}},
    {".ogg", {"ogg", "theora", "vorbis"}},
    {".aac", {"aac", nullptr, "aac"}},
    {".flac", {"flac", nullptr, "flac"}},
};

// Encoder names of the presets that FFmpeg 5.1 no longer has, and the
// encoder that takes their place.
const std::map<std::string, std::string> kEncoderSuccessors = {{"libfaac", "aac"}};

const AVCodec* Encoder(const std::string& name) {
  const auto successor = kEncoderSuccessors.find(name);
  return avcodec_find_encoder_by_name(successor != kEncoderSuccessors.end() ? successor->second.c_str()
                                                                             : name.c_str());
}

const AVCodec* EncoderFor(const std::string& codecName) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(codecName.c_str());
  return descriptor ? avcodec_find_encoder(descriptor->id) : nullptr;
}

// The rate an encoder ends up with: the asked one when it takes any or that
// one, otherwise the closest it supports.
int ExpectedSampleRate(const AVCodec* encoder, int asked) {
  if (!encoder || !encoder->supported_samplerates) return asked;
  int best = encoder->supported_samplerates[0];
  for (const int* rate = encoder->supported_samplerates; *rate; ++rate) {
    if (*rate == asked) return asked;
    if (std::abs(*rate - asked) < std::abs(best - asked)) best = *rate;
  }
  return best;
}

AVRational ExpectedFrameRate(const AVCodec* encoder, AVRational asked) {
  if (!encoder || !encoder->supported_framerates) return asked;
  return encoder->supported_framerates[av_find_nearest_q_idx(asked, encoder->supported_framerates)];
}

// The picture size and rate of the disc standards: VCD, SVCD, DVD by norm.
struct TTargetPicture {
  const char* Video;
  int Width, Height;
};
TTargetPicture TargetPicture(int type, bool pal) {
  switch (type) {
    case 1: return {"mpeg1video", 352, pal ? 288 : 240};
    case 2: return {"mpeg2video", 480, pal ? 576 : 480};
    default: return {"mpeg2video", 720, pal ? 576 : 480};
  }
}

// Seconds from the earliest packet time to the end of the latest packet.
double PacketSpan(const TProbedStream& stream) {
  int64_t first = INT64_MAX, last = INT64_MIN;
  for (std::size_t i = 0; i < stream.Pts.size(); ++i) {
    if (stream.Pts[i] == AV_NOPTS_VALUE) continue;
    first = std::min(first, stream.Pts[i]);
    last = std::max(last, stream.Pts[i] + std::max<int64_t>(stream.Durations[i], 0));
  }
  return first < last ? static_cast<double>(last - first) * av_q2d(stream.TimeBase) : 0;
}

// The container's length, or the longest stream's where it tells none (SWF).
double OutputLength(const TProbe& probe) {
  if (probe.Duration > 0) return probe.Duration;
  double longest = 0;
  for (const TProbedStream& stream : probe.Streams) longest = std::max(longest, PacketSpan(stream));
  return longest;
}

// Pictures per second as the packet times show them: some containers keep
// only a whole number in their header (RealMedia stores 29.97 as 29). AVI
// packets of codecs with reordered pictures carry no times; the header tells.
double PacketRate(const TProbedStream& stream) {
  std::vector<int64_t> times;
  for (const int64_t pts : stream.Pts)
    if (pts != AV_NOPTS_VALUE) times.push_back(pts);
  if (times.size() < 2) return av_q2d(stream.FrameRate);
  const auto [first, last] = std::minmax_element(times.begin(), times.end());
  return static_cast<double>(times.size() - 1) / (static_cast<double>(*last - *first) * av_q2d(stream.TimeBase));
}

std::string CaseName(const testing::TestParamInfo<TPresetCase>& info) {
  char index[8];
  std::snprintf(index, sizeof index, "%02d", info.param.Preset);
  return std::string(FormatClassName(info.param.Format->Class)) + "_" + info.param.Format->Key + "_" + index;
}

class EveryPreset : public testing::TestWithParam<TPresetCase> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(LoadDvdPlugin(kPluginFolder, kDvdPluginInit)) << DvdPluginLastError();
    RegisterDvdAddressProtocol();
  }

  static const TJson& Title(int number) { return SampleDisc("pal_ntsc")["titles"][static_cast<size_t>(number - 1)]; }

  static std::string Address(const TSourceChapter& source) {
    const int audio = static_cast<int>(Title(source.Title)["audio"][0u]["stream_id"].num());
    const TTitleChoices choices{source.Title - 1, source.Chapter - 1, source.Chapter - 1, audio, 0, kSourceChannels, 0};
    return SourceAddress(kSamplesDir + SampleDisc("pal_ntsc")["folder"].str(), source.Title, choices);
  }

  static double Length(const TSourceChapter& source) {
    return Title(source.Title)["chapters"][static_cast<size_t>(source.Chapter - 1)].num();
  }

  TTempFolder out_;
};

}  // namespace

TEST_P(EveryPreset, ConvertsAChapterIntoWhatThePresetAsks) {
  const TOutputFormat& format = *GetParam().Format;
  const TSourceChapter& source = GetParam().Preset % 2 ? kNtscChapter : kPalChapter;
  const TOutputOptions options = BuildOutputOptions(format.Class, format.Number, GetParam().Preset, 1);
  const std::string output = out_.Path() + "out" + format.Extension;
  SCOPED_TRACE(PresetText(format, GetParam().Preset));

  TFFEncoder engine;
  const int task = engine.AddTask(Address(source));
  ASSERT_GE(task, 0) << engine.LastErrorMessage();
  ASSERT_TRUE(engine.SetOutputFile(task, output, &options)) << engine.LastErrorMessage();
  TTerminateInfo result;
  engine.OnTerminate = [&](void*, const TTerminateInfo info) {
    if (info.TaskIndex == task) result = info;
  };
  engine.StartTask(0);
  ASSERT_FALSE(result.Exception) << result.ExceptionMsg;
  ASSERT_TRUE(result.Finished);

  const TProbe probe = ProbeFile(output, true);
  ASSERT_TRUE(probe.Opened);
  const TContainer& container = kContainers.at(format.Extension);
  EXPECT_EQ(probe.Format, container.Demuxer);
  EXPECT_NEAR(OutputLength(probe), Length(source), 0.5);

  const TProbedStream* video = probe.First(AVMEDIA_TYPE_VIDEO);
  if (options.DisableVideo || !container.Video) {
    EXPECT_EQ(video, nullptr);
  } else {
    ASSERT_NE(video, nullptr);
    const bool pal = options.TargetNorm ? options.TargetNorm == 1 : source.Height == 576;
    const TTargetPicture target = TargetPicture(options.TargetType, pal);
    const char* codec = options.TargetType ? target.Video : container.Video;
    const AVCodec* encoder = options.VideoCodec.empty() ? EncoderFor(codec) : Encoder(options.VideoCodec);
    ASSERT_NE(encoder, nullptr) << options.VideoCodec;
    EXPECT_EQ(video->Codec, avcodec_get_name(encoder->id));

    int width = source.Width, height = source.Height;
    if (options.TargetType) width = target.Width, height = target.Height;
    if (!options.FrameSize.empty()) {
      ASSERT_EQ(std::sscanf(options.FrameSize.c_str(), "%dx%d", &width, &height), 2);
    }
    EXPECT_EQ(video->Width, width);
    EXPECT_EQ(video->Height, height);

    AVRational rate = source.Rate;
    if (!options.FrameRate.empty()) {
      ASSERT_EQ(av_parse_video_rate(&rate, options.FrameRate.c_str()), 0);
    }
    rate = ExpectedFrameRate(encoder, rate);
    EXPECT_NEAR(PacketRate(*video), av_q2d(rate), av_q2d(rate) * 0.02);
    EXPECT_GT(video->DecodedFrames, 0);
    EXPECT_EQ(video->DecodeErrors, 0);
  }

  const TProbedStream* audio = probe.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_NE(audio, nullptr);
  const AVCodec* encoder = options.AudioCodec.empty() ? EncoderFor(container.Audio) : Encoder(options.AudioCodec);
  ASSERT_NE(encoder, nullptr) << options.AudioCodec;
  EXPECT_EQ(audio->Codec, avcodec_get_name(encoder->id));
  if (options.AudioSampleRate > 0) {
    EXPECT_EQ(audio->SampleRate, ExpectedSampleRate(encoder, options.AudioSampleRate));
  }
  EXPECT_EQ(audio->Channels, options.AudioChannels > 0 ? options.AudioChannels : kSourceChannels);
  EXPECT_GT(audio->DecodedFrames, 0);
  EXPECT_EQ(audio->DecodeErrors, 0);
}

INSTANTIATE_TEST_SUITE_P(AllFormats, EveryPreset, testing::ValuesIn(AllPresets()), CaseName);
