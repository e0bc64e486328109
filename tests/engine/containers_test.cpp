// The engine against the containers and codecs the application's formats
// use, with the kind of records and option blocks its presets give.
#include <gtest/gtest.h>

#include <string>

#include "engine/CustomFFmpeg.h"
#include "engine/LogCapture.h"
#include "support/MediaFixtures.h"
#include "engine/TaskFixture.h"
#include "support/TempFolder.h"

namespace {

// Preset-style option block: name=value pairs separated by CRLF. The psp case passes it whole as
// ExtOptions, so that conversion succeeds only if the task splits the block and applies every
// pair.
const char* const BLOCK_B =
    "flags=+loop\r\ncmp=+chroma\r\npartitions=+parti4x4+partp8x8+partb8x8\r\nme_method=umh\r\nsubq=5\r\n"
    "trellis=1\r\nrefs=2\r\nbf=1\r\ncoder=1\r\nme_range=16\r\ng=300\r\nkeyint_min=25\r\nsc_threshold=40\r\n"
    "i_qfactor=0.71\r\nbt=64k\r\nmaxrate=4M\r\nbufsize=4M\r\nrc_eq='blurCplx^(1-qComp)'\r\nqcomp=0.6\r\n"
    "qmin=10\r\nqmax=51\r\nqdiff=4\r\nlevel=21";

// One conversion. It gives the output name, whose extension picks the container unless the record
// sets "f", the options record, and the codec names the probe must report for the first video and
// the first audio stream.
struct TCase {
  const char* Output;
  TOutputOptions Options;
  const char* Video;  // expected codec, nullptr: no video stream
  // Expected audio codec. It is never null, since every output is checked for an audio stream.
  const char* Audio;
};

// Builds TOutputOptions from preset-style field names so the table reads like a preset record.
// Unknown names are skipped silently. Numeric fields go through std::stoi, which throws on text
// that is not a number.
TOutputOptions Record(std::initializer_list<std::pair<const char*, std::string>> fields) {
  TOutputOptions options;
  for (const auto& [name, value] : fields) {
    const std::string field = name;
    // Example: {"ar", "44100"} sets AudioSampleRate to 44100. For "vn" only the name matters, so
    // {"vn", "0"} would still set DisableVideo.
    if (field == "f") options.FileFormat = value;
    else if (field == "vcodec") options.VideoCodec = value;
    else if (field == "acodec") options.AudioCodec = value;
    else if (field == "s") options.FrameSize = value;
    else if (field == "r") options.FrameRate = value;
    else if (field == "vtag") options.VideoTag = value;
    else if (field == "vpre") options.VideoPreset = value;
    else if (field == "ext") options.ExtOptions = value;
    else if (field == "ac") options.AudioChannels = std::stoi(value);
    else if (field == "ar") options.AudioSampleRate = std::stoi(value);
    else if (field == "ab") options.AudioBitrate = std::stoi(value);
    else if (field == "vb") options.VideoBitrate = std::stoi(value);
    else if (field == "vn") options.DisableVideo = true;
    else if (field == "target") options.TargetType = std::stoi(value);
    else if (field == "norm") options.TargetNorm = std::stoi(value);
  }
  return options;
}

}  // namespace

// Every case converts the same one-second 720x576 clip, so the frame and duration checks share one
// reference.
TEST(Containers, PresetLikeConversions) {
  TTempFolder folder;
  ASSERT_TRUE(MakeClip(folder.File("clip.mpg"), 1.0, "720x576"));
  // Cases without "acodec" take the container's default audio encoder: aac for phone.3gp and ac3
  // for real.rm. The two target cases get whatever their target and norm pick.
  const TCase CASES[] = {
      {"phone.3gp", Record({{"vcodec", "h263"}, {"s", "176x144"}, {"r", "15"}, {"ac", "1"}, {"ar", "8000"}}), "h263",
       "aac"},
      {"web.flv", Record({{"vcodec", "flv"}, {"acodec", "libmp3lame"}, {"ar", "44100"}, {"ab", "128000"}}), "flv1",
       "mp3"},
      {"win.wmv", Record({{"vcodec", "wmv2"}, {"acodec", "wmav2"}, {"ac", "2"}}), "wmv2", "wmav2"},
      {"free.ogg", Record({{"vcodec", "libtheora"}, {"acodec", "libvorbis"}, {"ar", "44100"}, {"ext", "aq=4.97"}}),
       "theora", "vorbis"},
      {"lossless.flac", Record({{"acodec", "flac"}, {"vn", "1"}, {"ext", "compression_level=5"}}), nullptr, "flac"},
      {"psp.mp4", Record({{"f", "psp"}, {"vcodec", "libx264"}, {"acodec", "libfaac"}, {"ext", BLOCK_B},
                          {"s", "368x208"}, {"r", "24"}, {"vb", "1000000"}, {"ac", "2"}, {"ar", "44100"}}),
       "h264", "aac"},
      {"player.mp4", Record({{"vcodec", "libx264"}, {"vpre", "libx264-default"}, {"acodec", "libfaac"},
                             {"s", "320x240"}, {"r", "30"}, {"vb", "500000"}}),
       "h264", "aac"},
      {"disc.mpg", Record({{"target", "3"}, {"norm", "1"}}), "mpeg2video", "ac3"},
      {"vcd.mpg", Record({{"target", "1"}, {"norm", "2"}}), "mpeg1video", "mp2"},
      {"xvid.avi", Record({{"vcodec", "mpeg4"}, {"vtag", "XVID"}, {"acodec", "libmp3lame"}, {"vb", "1500000"}}),
       "mpeg4", "mp3"},
      {"real.rm", Record({{"vcodec", "rv20"}, {"vb", "512000"}}), "rv20", "ac3"},
      {"music.mp3", Record({{"acodec", "libmp3lame"}, {"vn", "1"}, {"ar", "48000"}}), nullptr, "mp3"},
      {"music.wma", Record({{"acodec", "wmav2"}, {"vn", "1"}}), nullptr, "wmav2"},
  };
  for (const auto& c : CASES) {
    // Created inside the loop, so each case reads its own capture at warning level, both for the
    // 3gp check and in the failure messages.
    TLogCapture log(llWarning);
    TCustomFFmpeg task(20);
    std::string error;
    ASSERT_TRUE(SetUpTask(task, {folder.File("clip.mpg")}, folder.File(c.Output), c.Options, error))
        << c.Output << ": " << error;
    // The substitution warning is expected during setup, so it is checked before Run.
    if (std::string(c.Output) == "phone.3gp") {
      EXPECT_TRUE(log.Has(llWarning, "Encoder amr_nb is not available for 3gp; using aac")) << log.All();
    }
    task.Run();
    // Failures of a run are read through ErrorFlag and ErrorText, printed with that case's log.
    EXPECT_FALSE(task.ErrorFlag()) << c.Output << ": " << task.ErrorText() << "\n" << log.All();
    // Probed with true, as everywhere DecodedFrames is checked.
    const TProbe probe = ProbeFile(folder.File(c.Output), true);
    ASSERT_TRUE(probe.Opened) << c.Output;
    if (c.Video) {
      ASSERT_NE(probe.First(AVMEDIA_TYPE_VIDEO), nullptr) << c.Output;
      EXPECT_EQ(probe.First(AVMEDIA_TYPE_VIDEO)->Codec, c.Video) << c.Output;
      // More than 10 decoded frames from one second shows the stream really decodes, even at the
      // 15 fps of the phone case.
      EXPECT_GT(probe.First(AVMEDIA_TYPE_VIDEO)->DecodedFrames, 10) << c.Output;
    } else {
      // Audio-only outputs must carry no video stream at all.
      EXPECT_EQ(probe.Count(AVMEDIA_TYPE_VIDEO), 0) << c.Output;
    }
    ASSERT_NE(probe.First(AVMEDIA_TYPE_AUDIO), nullptr) << c.Output;
    EXPECT_EQ(probe.First(AVMEDIA_TYPE_AUDIO)->Codec, c.Audio) << c.Output;
    // Half a second of slack allows for the framing that containers and codecs add around the
    // one-second source.
    EXPECT_NEAR(probe.Duration, 1.0, 0.5) << c.Output;
  }
}
