// "opendvd:" addresses opened through the media runtime: the chapter range,
// the one kept audio stream, the properties the opener hands on, seeking, and
// the pack filter that keeps the audio stream.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dvd/AudioPackFilter.h"
#include "dvd/DvdAddress.h"
#include "dvd/DvdPlugin.h"
#include "dvd/SampleManifest.h"
#include "dvd/SourceAddress.h"
#include "dvd/TitleCatalogue.h"
#include "media/MediaOpen.h"

namespace {

// What one read of an address yields; all times are taken from packet timestamps.
struct TOpenedTitle {
  std::vector<int> audioIds;  // libavformat stream ids of the audio streams
  int videoPackets = 0;
  double videoSpan = 0;  // seconds from the first frame's start to the last frame's end
  // Seconds from the first frame's start to the first audio packet's start
  // and to the last one's end.
  double audioStart = 0, audioEnd = 0;
  // The properties MediaInputProperties reports for the opened input.
  TInputProperties properties;
};

class DvdAddressTest : public ::testing::Test {
 protected:
  // Runs once for the suite: loads the plug-in from this build's folder and registers the
  // protocol, so that OpenMediaInput can resolve opendvd: addresses.
  static void SetUpTestSuite() {
    ASSERT_TRUE(LoadDvdPlugin(kPluginFolder, kDvdPluginInit)) << DvdPluginLastError();
    RegisterDvdAddressProtocol();
  }

  static std::string Address(const std::string& source, int title, int from, int to, int audio, int subtitle = 0,
                             int deinterlace = 0) {
    // The address takes one-based title and chapter numbers and the choices take zero-based ones,
    // so title 1, chapters 2 to 4 become 0, 1 and 3.
    TTitleChoices choices{title - 1, from - 1, to - 1, audio, subtitle, 2, deinterlace};
    return SourceAddress(source, title, choices);
  }

  // Opens the address as the engine does and reads it to the end.
  static TOpenedTitle ReadTitle(const std::string& address) {
    TOpenedTitle opened;
    AVFormatContext* ctx = nullptr;
    std::string detail;
    const int result = OpenMediaInput(&ctx, address, nullptr, nullptr, &detail);
    EXPECT_EQ(result, 0) << detail;
    // A failed open leaves nothing to read, so the empty result goes back and the callers'
    // expectations fail on it.
    if (result < 0) return opened;
    EXPECT_GE(avformat_find_stream_info(ctx, nullptr), 0);
    opened.properties = MediaInputProperties(ctx);
    int video = -1;
    // Records the id of every audio stream but only one video stream index; with several video
    // streams the last one wins.
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      const AVStream* stream = ctx->streams[i];
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) opened.audioIds.push_back(stream->id);
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video = static_cast<int>(i);
    }
    EXPECT_GE(video, 0);
    // Starts at the extremes so that the first timed packet sets both bounds; packets without a
    // pts are skipped.
    int64_t first = INT64_MAX, last = INT64_MIN;
    int64_t audioFirst = INT64_MAX, audioLast = INT64_MIN;  // in the video's time base
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(ctx, packet) >= 0) {
      const AVStream* stream = ctx->streams[packet->stream_index];
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && packet->pts != AV_NOPTS_VALUE) {
        // Audio times move into the video time base, so both spans are measured from the first
        // video frame.
        const AVRational base = ctx->streams[video]->time_base;
        audioFirst = std::min(audioFirst, av_rescale_q(packet->pts, stream->time_base, base));
        audioLast = std::max(audioLast, av_rescale_q(packet->pts + packet->duration, stream->time_base, base));
      }
      if (packet->stream_index == video) ++opened.videoPackets;
      if (packet->stream_index == video && packet->pts != AV_NOPTS_VALUE) {
        first = std::min(first, packet->pts);
        last = std::max(last, packet->pts + packet->duration);
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // With no timed video packet the spans stay zero; audio bounds are used only when some audio
    // packet had a pts.
    if (first < last) {
      const double base = av_q2d(ctx->streams[video]->time_base);
      opened.videoSpan = static_cast<double>(last - first) * base;
      if (audioFirst < audioLast) {
        opened.audioStart = static_cast<double>(audioFirst - first) * base;
        opened.audioEnd = static_cast<double>(audioLast - first) * base;
      }
    }
    CloseMediaInput(&ctx);
    return opened;
  }

  // Sums the chapters from through to, both one-based and inclusive: 2 to 4 adds manifest entries
  // 1, 2 and 3.
  static double ChapterSum(const TJson& title, int from, int to) {
    double seconds = 0;
    for (int k = from; k <= to; ++k) seconds += title["chapters"][static_cast<std::size_t>(k - 1)].num();
    return seconds;
  }
};

}  // namespace

TEST_F(DvdAddressTest, ChapterRangeKeepsOnlyTheChosenAudio) {
  const TJson& disc = SampleDisc("pal_ntsc");
  const TJson& title = disc["titles"][0];
  const double expected = ChapterSum(title, 2, 4);
  // Each of the title's audio streams in turn, and none.
  std::vector<int> choices = {0};
  // Zero stands for no audio, and each manifest stream id follows it.
  for (const TJson& audio : title["audio"].Items) choices.push_back(audio["stream_id"].integer());
  for (const std::string& source : SampleSources(disc))
    for (int audio : choices) {
      SCOPED_TRACE(source + " audio " + std::to_string(audio));
      // Subtitle 33 and deinterlace -1 go into the address, and the properties report 33 and 1.
      const TOpenedTitle opened = ReadTitle(Address(source, 1, 2, 4, audio, 33, -1));
      // Duration is in microseconds, hence the division by a million.
      EXPECT_NEAR(static_cast<double>(opened.properties.Duration) / 1e6, expected, 0.1);
      EXPECT_NEAR(opened.videoSpan, expected, 0.1);
      if (audio == 0)
        EXPECT_TRUE(opened.audioIds.empty());
      else
        EXPECT_EQ(opened.audioIds, std::vector<int>{AudioStreamIdOf(audio)});
      // The expected id passes through AudioStreamIdOf, which adds the start code prefix to MPEG
      // audio ids.
      EXPECT_EQ(opened.properties.AudioStreamId, AudioStreamIdOf(audio));
      EXPECT_EQ(opened.properties.SubtitleStreamId, 33);
      EXPECT_EQ(opened.properties.Deinterlace, 1);
      EXPECT_EQ(opened.properties.AudioChannels, 2);
    }
}

// The sample discs are multiplexed with the audio some 0.6 s behind the
// video of the same time, so cutting at the cells alone would give a chapter
// the previous one's last sound and lose its own.
TEST_F(DvdAddressTest, ChapterRangeCarriesItsOwnSound) {
  // Ranges as title, first chapter and last chapter, all one-based.
  const struct {
    int Title, From, To;
  } RANGES[] = {{1, 1, 1}, {1, 2, 2}, {1, 2, 4}, {1, 5, 5}, {3, 1, 1}, {4, 1, 1}, {4, 2, 2}};
  const TJson& disc = SampleDisc("pal_ntsc");
  for (const std::string& source : SampleSources(disc))
    for (const auto& range : RANGES) {
      const TJson& title = disc["titles"][static_cast<std::size_t>(range.Title - 1)];
      const double length = ChapterSum(title, range.From, range.To);
      for (const TJson& audio : title["audio"].Items) {
        SCOPED_TRACE(source + " title " + std::to_string(range.Title) + " chapters " + std::to_string(range.From) +
                     "-" + std::to_string(range.To) + " audio " + std::to_string(audio["stream_id"].integer()));
        const TOpenedTitle opened = ReadTitle(Address(source, range.Title, range.From, range.To,
                                                      audio["stream_id"].integer()));
        EXPECT_NEAR(opened.videoSpan, length, 0.1);
        // A start below zero would mean that audio from before the range's first frame survived.
        EXPECT_GE(opened.audioStart, 0.0) << "sound of the chapter before";
        EXPECT_LT(opened.audioStart, 0.1);
        // A title's last chapter ends with the sound as authored.
        EXPECT_NEAR(opened.audioEnd, length, 0.15);
      }
    }
}

// Each disc's first source is loaded and every title is selected without changing its row, so the
// address covers the whole title with its first audio stream.
TEST_F(DvdAddressTest, UntouchedRowReadsThroughTheLastChapter) {
  TTitleCatalogue catalogue;
  for (const TJson& disc : SampleManifest()["discs"].Items) {
    const std::string source = SampleSources(disc)[0];
    // LoadSource gives a false value on success.
    ASSERT_FALSE(catalogue.LoadSource(source));
    for (std::size_t i = 0; i < disc["titles"].size(); ++i) {
      const TJson& title = disc["titles"][i];
      SCOPED_TRACE(source + " title " + std::to_string(i + 1));
      catalogue.Select(static_cast<int>(i));
      const auto address = BuildSelectedSource(catalogue);
      ASSERT_TRUE(address);
      const TOpenedTitle opened = ReadTitle(*address);
      EXPECT_NEAR(static_cast<double>(opened.properties.Duration) / 1e6, title["length"].num(), 0.1);
      EXPECT_NEAR(opened.videoSpan, title["length"].num(), 0.1);
      // One packet per video frame, so the count must match the manifest's frame count.
      EXPECT_EQ(opened.videoPackets, title["frames"].integer());
      // A title without audio expects no audio stream at all.
      const int firstAudio = title["audio"].size() ? title["audio"][0]["stream_id"].integer() : 0;
      EXPECT_EQ(opened.audioIds, firstAudio ? std::vector<int>{AudioStreamIdOf(firstAudio)} : std::vector<int>{});
      EXPECT_EQ(opened.properties.Deinterlace, 0);
    }
  }
}

TEST_F(DvdAddressTest, SeekingReadsTheSameBytesAsReadingThrough) {
  // Audio 0xC0 keeps the MPEG audio stream; chapters 1 to 5 give more than 100 packs to seek
  // around in.
  const std::string address = Address(SampleSources(SampleDisc("pal_ntsc"))[0], 1, 1, 5, 0xC0);
  AVIOContext* pb = nullptr;
  std::string detail;
  ASSERT_EQ(OpenMediaIO(&pb, address, AVIO_FLAG_READ, nullptr, &detail), 0) << detail;
  std::vector<uint8_t> whole;
  uint8_t chunk[7000];
  // Reads the whole stream in chunks to have a reference copy for the seeks below.
  for (int got; (got = avio_read(pb, chunk, sizeof chunk)) > 0;) whole.insert(whole.end(), chunk, chunk + got);
  ASSERT_GT(whole.size(), 100 * kDvdPackSize);
  // The stream consists of whole packs, and avio_size must report the same length the reads
  // produced.
  EXPECT_EQ(whole.size() % kDvdPackSize, 0u);
  EXPECT_EQ(avio_size(pb), static_cast<int64_t>(whole.size()));

  const int64_t size = static_cast<int64_t>(whole.size());
  // Offsets inside a pack, near the start, 1000 bytes before the end, one byte short of the ninth
  // pack boundary, and a third of the way in.
  for (int64_t offset : {size / 2 + 17, int64_t{3}, size - 1000, int64_t{kDvdPackSize * 9 - 1}, size / 3}) {
    SCOPED_TRACE(offset);
    ASSERT_EQ(avio_seek(pb, offset, SEEK_SET), offset);
    const int got = avio_read(pb, chunk, sizeof chunk);
    // Near the end the read is short: at size - 1000 exactly 1000 bytes come back.
    const int64_t want = std::min<int64_t>(sizeof chunk, size - offset);
    ASSERT_EQ(got, want);
    EXPECT_EQ(std::memcmp(chunk, whole.data() + offset, static_cast<std::size_t>(got)), 0);
  }
  // Seeking past the end is accepted; only the read after it reports end of file.
  ASSERT_EQ(avio_seek(pb, size + 10, SEEK_SET), size + 10);
  EXPECT_EQ(avio_read(pb, chunk, sizeof chunk), AVERROR_EOF);
  CloseMediaIO(&pb);
}

TEST_F(DvdAddressTest, AddressesTheReaderRefusesFailToOpen) {
  const std::string source = SampleSources(SampleDisc("pal_ntsc"))[0];
  // A bare address with no title part, a title out of range, a missing folder and audio 0x85 must
  // each fail with a message and leave no context.
  for (const std::string& address : {"opendvd:" + source, Address(source, 99, 1, 2, 0),
                                     Address("/nonexistent/dvd", 1, 1, 2, 0), Address(source, 1, 1, 2, 0x85)}) {
    SCOPED_TRACE(address);
    AVFormatContext* ctx = nullptr;
    std::string detail;
    EXPECT_LT(OpenMediaInput(&ctx, address, nullptr, nullptr, &detail), 0);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_FALSE(detail.empty());
  }
  AVIOContext* pb = nullptr;
  std::string detail;
  // Opening for writing fails and leaves no context.
  EXPECT_LT(OpenMediaIO(&pb, Address(source, 1, 1, 2, 0), AVIO_FLAG_WRITE, nullptr, &detail), 0);
  EXPECT_EQ(pb, nullptr);
}

// A protocol built over a plug-in that was never loaded fails on open with the not-loaded text and
// hands back no stream.
TEST_F(DvdAddressTest, UnloadedPluginIsReportedByTheProtocol) {
  TDvdPlugin unloaded;
  TDvdAddressProtocol protocol(&unloaded);
  std::unique_ptr<TAddressStream> stream;
  std::string error;
  EXPECT_LT(protocol.Open("opendvd:/dev/sr0|Title=1", omRead, stream, error), 0);
  EXPECT_EQ(error, "DVD plug-in library is not loaded.");
  EXPECT_EQ(stream, nullptr);
}

// A hand-built pack: MPEG-2 pack header with stuffing, a system header, then
// AC-3 0x81, MPEG audio 0xC0, a subpicture 0x20 and AC-3 0x80.
namespace {

// Writes a PES start code, the stream id and a big-endian 16-bit length, then the payload; the
// length field counts only the payload.
void AppendPes(std::vector<uint8_t>& pack, uint8_t streamId, const std::vector<uint8_t>& payload) {
  pack.insert(pack.end(), {0, 0, 1, streamId, static_cast<uint8_t>(payload.size() >> 8),
                           static_cast<uint8_t>(payload.size() & 0xFF)});
  pack.insert(pack.end(), payload.begin(), payload.end());
}

// A PES header with a five-byte header data area, then the substream id as the first payload byte,
// which is where private stream 1 carries it on DVDs.
std::vector<uint8_t> PrivatePayload(uint8_t substream) { return {0x81, 0x80, 0x05, 1, 2, 3, 4, 5, substream, 9, 9}; }

std::vector<uint8_t> TestPack() {
  // Fourteen header bytes whose last one, 0xFA, has stuffing length 2 in its low three bits,
  // followed by the two 0xFF stuffing bytes, so the first PES packet starts at byte 16.
  std::vector<uint8_t> pack = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xFA, 0xFF, 0xFF};
  AppendPes(pack, 0xBB, {1, 2, 3, 4, 5, 6});
  AppendPes(pack, 0xBD, PrivatePayload(0x81));
  // An MPEG audio packet with an empty header data area and two payload bytes.
  AppendPes(pack, 0xC0, {0x81, 0x80, 0, 7, 7});
  AppendPes(pack, 0xBD, PrivatePayload(0x20));
  AppendPes(pack, 0xBD, PrivatePayload(0x80));
  return pack;
}

// Stream ids of the PES packets after the pack header, in order.
std::vector<uint8_t> PacketIds(const std::vector<uint8_t>& pack) {
  std::vector<uint8_t> ids;
  // Steps over each packet by its six header bytes plus its length field.
  for (std::size_t at = 16; at + 6 <= pack.size(); at += 6 + (pack[at + 4] << 8 | pack[at + 5]))
    ids.push_back(pack[at + 3]);
  return ids;
}

}  // namespace

TEST(AudioPackFilter, OtherAudioPacketsBecomePadding) {
  struct TCase {
    int keep;
    std::vector<uint8_t> ids;
  };
  // The kept stream keeps its id and other audio becomes 0xBE padding, while the system header
  // 0xBB and the subpicture stay as they are. Keep 0 pads all of the audio.
  const TCase cases[] = {
      {0x80, {0xBB, 0xBE, 0xBE, 0xBD, 0xBD}},
      {0x81, {0xBB, 0xBD, 0xBE, 0xBD, 0xBE}},
      {AudioStreamIdOf(0xC0), {0xBB, 0xBE, 0xC0, 0xBD, 0xBE}},
      {0, {0xBB, 0xBE, 0xBE, 0xBD, 0xBE}},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> pack = TestPack();
    KeepOneAudioStream(pack.data(), pack.size(), c.keep);
    EXPECT_EQ(PacketIds(pack), c.ids) << c.keep;
    // Padding only relabels packets, so the pack keeps its length.
    EXPECT_EQ(pack.size(), TestPack().size());
  }
}

TEST(AudioPackFilter, BrokenPacksAreLeftAlone) {
  const std::vector<uint8_t> whole = TestPack();
  // Cut inside the MPEG audio packet: the packets before it are still
  // filtered, the cut one and what follows stay as they are.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    // Every prefix length of the pack is filtered as if it were a whole pack.
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(size));
    KeepOneAudioStream(cut.data(), cut.size(), 0x80);
    for (std::size_t i = 0; i < cut.size(); ++i)
      if (cut[i] != whole[i]) {
        // The only change allowed is a stream id turned into padding.
        EXPECT_EQ(cut[i], 0xBE) << "size " << size << " byte " << i;
      }
  }
  std::vector<uint8_t> notAPack = whole;
  // Byte 3 is no longer the pack start code, so the filter has to leave the buffer as it is;
  // restoring the byte must give back the original.
  notAPack[3] = 0xBB;
  KeepOneAudioStream(notAPack.data(), notAPack.size(), 0x80);
  notAPack[3] = 0xBA;
  EXPECT_EQ(notAPack, whole);
}

TEST(AudioPackFilter, MpegAudioIdsGainTheirStartCodePrefix) {
  // MPEG audio ids gain 0x100, while private substream ids and 0 are unchanged.
  EXPECT_EQ(AudioStreamIdOf(0xC0), 0x1C0);
  EXPECT_EQ(AudioStreamIdOf(0xC7), 0x1C7);
  EXPECT_EQ(AudioStreamIdOf(0x80), 0x80);
  EXPECT_EQ(AudioStreamIdOf(0xA0), 0xA0);
  EXPECT_EQ(AudioStreamIdOf(0), 0);
}
