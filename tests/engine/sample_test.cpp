// Runs on the authored sample discs' title sets, read as plain program
// streams: navigation packets, two audio tracks, subpicture streams and the
// timestamp restarts between titles.
#include <gtest/gtest.h>

#include <string>

#include "dvd/SampleManifest.h"
#include "engine/CustomFFmpeg.h"
#include "engine/LogCapture.h"
#include "support/MediaFixtures.h"
#include "engine/TaskFixture.h"
#include "support/TempFolder.h"

namespace {

// Frames of every title of a title set, as the builder authored them.
int TitleSetFrames(const TJson& disc, int titleSet) {
  int frames = 0;
  for (const TJson& title : disc["titles"].Items)
    if (title["titleset"].num() == titleSet) frames += static_cast<int>(title["frames"].num());
  return frames;
}

}  // namespace

TEST(SampleDiscs, TitleSetThroughTimestampRestarts) {
  const TJson& disc = SampleDisc("pal_ntsc");
  const std::string vob = kSamplesDir + disc["folder"].str() + "/VIDEO_TS/VTS_01_1.VOB";
  TTempFolder folder;
  TLogCapture log(llVerbose);
  TCustomFFmpeg task(20);
  task.ParseOption("v", "3");
  TOutputOptions options;
  options.VideoCodec = "mpeg4";
  options.AudioCodec = "aac";
  options.FrameSize = "320x256";
  options.AudioChannels = 2;
  std::string error;
  ASSERT_TRUE(SetUpTask(task, {vob}, folder.File("set.mp4"), options, error)) << error;
  task.Run();
  ASSERT_FALSE(task.ErrorFlag()) << task.ErrorText() << log.All();

  const TProbe probe = ProbeFile(folder.File("set.mp4"), true);
  ASSERT_EQ(probe.Count(AVMEDIA_TYPE_VIDEO), 1);
  ASSERT_EQ(probe.Count(AVMEDIA_TYPE_AUDIO), 1);
  EXPECT_EQ(probe.Count(AVMEDIA_TYPE_SUBTITLE), 0) << "picture subtitles do not fit the container's text track";
  const int frames = TitleSetFrames(disc, 1);
  EXPECT_NEAR(probe.First(AVMEDIA_TYPE_VIDEO)->DecodedFrames, frames, 2);
  EXPECT_NEAR(probe.Duration, frames / 25.0, 0.5);
  EXPECT_EQ(probe.First(AVMEDIA_TYPE_AUDIO)->Channels, 2);
  EXPECT_TRUE(log.Has(llVerbose, "timestamp discontinuity")) << "the titles restart their clocks";
}
