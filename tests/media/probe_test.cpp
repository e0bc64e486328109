// The media probe: the information text and summary of real MPEG program
// streams made like DVD video objects, and the text rules on hand-built inputs.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/FFDecode.h"
#include "media/FFLoad.h"
#include "media/FFLog.h"
#include "media/FFUtils.h"
#include "media/MediaOpen.h"
#include "media/UnicodeProtocol.h"

namespace fs = std::filesystem;

namespace {

// Splits text at newline characters; getline drops each '\n' and still keeps a last line that has
// none, so "a\nb" gives two entries and an empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Shell wildcards: "*", "?", "[0-9]"; "\\[" for a bracket.
bool Matches(const std::string& line, const std::string& pattern) {
  // With flags 0, fnmatch must match the whole line, not a part of it, so a check for text inside
  // a line needs '*' on both sides, as in "*Metadata:*"; a backslash makes the next character
  // literal.
  return fnmatch(pattern.c_str(), line.c_str(), 0) == 0;
}

// True as soon as any line matches the whole pattern; an empty list gives false.
bool HasLine(const std::vector<std::string>& lines, const std::string& pattern) {
  for (const auto& line : lines)
    if (Matches(line, pattern)) return true;
  return false;
}

// In a shell pattern "[0-9]*" means one digit and then any text, so this accepts any integer part,
// followed by a dot and exactly six decimals, e.g. "0.500000".
constexpr char kSeconds[] = "[0-9]*.[0-9][0-9][0-9][0-9][0-9][0-9]";
// Accepts 00:00:01.xxx and 00:00:02.xxx, so a duration a little under or over two seconds still
// matches.
constexpr char kTwoSeconds[] = "00:00:0[12].[0-9][0-9][0-9]";

// An input put together by hand, for the text rules that need no media.
struct THandInput {
  // Unknown start and duration, as a demuxer leaves them.
  THandInput() : context(avformat_alloc_context()) { context->start_time = context->duration = AV_NOPTS_VALUE; }
  // avformat_free_context also frees the streams that AddStream created.
  ~THandInput() { avformat_free_context(context); }
  // Streams get indexes in the order they are added, starting at 0, which the "Stream #0" patterns
  // of the hand-built tests depend on.
  AVStream* AddStream(AVMediaType kind, AVCodecID codec) {
    AVStream* stream = avformat_new_stream(context, nullptr);
    stream->codecpar->codec_type = kind;
    stream->codecpar->codec_id = codec;
    // The 90 kHz MPEG clock makes the probe print "1/90000", as it does for the real program
    // streams.
    stream->time_base = {1, 90000};
    return stream;
  }
  AVFormatContext* context;
};

}  // namespace

// The media files are made once for the whole suite; each test opens one into input_ and attaches
// probe_ to it.
class ProbeTest : public ::testing::Test {
 protected:
  // Two small program streams as a DVD carries them: PAL at 25 fps with AC-3
  // sound, and NTSC at 29.97 fps.
  static void SetUpTestSuite() {
    // mkdtemp rewrites the trailing "XXXXXX" in place, so the pattern must end with exactly six
    // X's and must live in a writable buffer.
    std::string pattern = (fs::temp_directory_path() / "vantora-probe-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    // The Cyrillic name gives the PAL file a non-ASCII path, and DescribesADvdProgramStream opens
    // it through the unicode address prefix.
    palPath_ = folder_ + "/Видео.vob";
    ntscPath_ = folder_ + "/ntsc.vob";
    // "&&" runs the NTSC command only if the PAL one succeeds. The single quotes keep each path as
    // one shell word. The NTSC clip is one second long and has no audio ("-an").
    const std::string make =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440 "
        "-t 2 -target pal-dvd '" +
        palPath_ +
        "' && "
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001 -t 1 -an -target ntsc-dvd '" +
        ntscPath_ + "'";
    // std::system returns 0 only when the whole command exits with status 0; a failed ASSERT
    // returns from SetUpTestSuite, so the later steps are skipped.
    ASSERT_EQ(std::system(make.c_str()), 0);

    // Chapters (Matroska) and programs (transport stream).
    chaptersPath_ = folder_ + "/chapters.mkv";
    programPath_ = folder_ + "/program.ts";
    // START=1000 in a 1/1000 time base is 1.0 s, which the chapter test expects as "start
    // 1.000000". The temporary ofstream is flushed and closed at the end of this statement, before
    // ffmpeg reads the file.
    std::ofstream(folder_ + "/chapters.txt") << ";FFMETADATA1\ntitle=Sample disc\n"
                                                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Intro\n"
                                                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Main\n";
    // "-map_metadata 1" and "-map_chapters 1" take the title and chapters from the second input,
    // the metadata text file; the ".ts" output gives the transport stream whose program and
    // service lines ListsStreamsUnderTheirProgram checks.
    const std::string makeMore =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -i '" + folder_ +
        "/chapters.txt' -map 0 -map_metadata 1 -map_chapters 1 -t 2 -c:v mpeg2video '" + chaptersPath_ + "' && " +
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v mpeg2video '" + programPath_ +
        "'";
    ASSERT_EQ(std::system(makeMore.c_str()), 0);
    std::string error;
    // Loaded last because Attach refuses to work while any of these libraries is missing, as
    // RefusesToAttachWithoutItsLibraries shows.
    ASSERT_TRUE(LoadLibraries("", error)) << error;
  }

  static void TearDownTestSuite() {
    std::error_code ignored;
    // This overload reports failures through the error code instead of throwing, and the code is
    // not checked.
    fs::remove_all(folder_, ignored);
  }

  void TearDown() override {
    // The probe lets go of input_ before it is closed. The loop test also calls TearDown by hand,
    // so this runs again at the end of that test.
    probe_.Attach(nullptr);
    CloseMediaInput(&input_);
  }

  // Stream info is read before Attach, so codec parameters and rates are filled in. A failed
  // ASSERT returns only from Open, and the test goes on after it.
  void Open(const std::string& name) {
    ASSERT_EQ(OpenMediaInput(&input_, name), 0) << name;
    ASSERT_GE(avformat_find_stream_info(input_, nullptr), 0);
    ASSERT_TRUE(probe_.Attach(input_)) << probe_.LastErrorMessage();
  }

  // Set once in SetUpTestSuite and shared by every test of the suite.
  static std::string folder_, palPath_, ntscPath_, chaptersPath_, programPath_;
  AVFormatContext* input_ = nullptr;
  TFFDecoder probe_;
};

// Out-of-class definitions of the static members.
std::string ProbeTest::folder_, ProbeTest::palPath_, ProbeTest::ntscPath_, ProbeTest::chaptersPath_,
    ProbeTest::programPath_;

TEST_F(ProbeTest, DescribesADvdProgramStream) {
  Open(kUnicodeAddressPrefix + palPath_);
  const std::string text = probe_.InfoText();
  const auto lines = Lines(text);
  // Makes sure lines[0] to lines[6] exist before they are indexed.
  ASSERT_GE(lines.size(), 8u) << text;
  EXPECT_EQ(lines[0], "File Name: " + palPath_);
  EXPECT_EQ(lines[1], "Format Name: mpeg");
  EXPECT_EQ(lines[2], "Format Long Name: MPEG-PS (MPEG-2 Program Stream)");
  // Uses the same FormatFileSize helper, so only the value and the "File Size: " layout are
  // tested.
  EXPECT_EQ(lines[3], "File Size: " + FormatFileSize(static_cast<int64_t>(fs::file_size(palPath_))));
  EXPECT_TRUE(Matches(lines[4], std::string("Duration: ") + kTwoSeconds)) << text;
  EXPECT_TRUE(Matches(lines[5], std::string("StartTime: ") + kSeconds)) << text;
  EXPECT_TRUE(Matches(lines[6], "Bit Rate: [0-9]* kb/s")) << text;
  // "\\[" stops fnmatch from reading "[0x1e0]" as a set of characters. Index 1 agrees with
  // FirstStreamIndex(AVMEDIA_TYPE_VIDEO) in SummarisesTheInput.
  EXPECT_TRUE(
      HasLine(lines, std::string("Stream #1\\[0x1e0\\], 1/90000: Video: mpeg2video*, 720x576 \\[SAR 1:1 DAR 5:4\\], "
                                 "25 fps, 25 tbr, 90k tbn, StartTime: ") +
                         kSeconds + ", Duration: " + kTwoSeconds))
      << text;
  EXPECT_TRUE(HasLine(lines, "Stream #2\\[0x80\\], 1/90000: Audio: ac3, 48000 Hz, *")) << text;
  EXPECT_FALSE(HasLine(lines, "*Metadata:*")) << text;
}

TEST_F(ProbeTest, ShowsNtscFrameRateWithTwoDecimals) {
  // Opened without the prefix. 30000/1001 is 29.97003, which is printed with two decimals; "#?"
  // accepts any one-character stream index.
  Open(ntscPath_);
  const std::string text = probe_.InfoText();
  EXPECT_TRUE(
      HasLine(Lines(text), "Stream #?\\[0x1e0\\], 1/90000: Video: mpeg2video*, 29.97 fps, 29.97 tbr, 90k tbn, *"))
      << text;
}

TEST_F(ProbeTest, ListsChaptersWithTheirMetadata) {
  Open(chaptersPath_);
  const std::string text = probe_.InfoText();
  const auto lines = Lines(text);
  const std::vector<std::string> chapters = {
      "Chapter #0: start 0.000000, end 1.000000", "  Metadata:", "    title           : Intro",
      "Chapter #1: start 1.000000, end 2.000000", "  Metadata:", "    title           : Main",
  };
  // std::search needs all six lines next to each other and in this order; chapter metadata is
  // indented two spaces deeper than the global block.
  EXPECT_NE(std::search(lines.begin(), lines.end(), chapters.begin(), chapters.end()), lines.end()) << text;
  // HasLine compares whole lines, so this needs an unindented "Metadata:" line, the file's own
  // block.
  EXPECT_TRUE(HasLine(lines, "Metadata:")) << text;
  EXPECT_TRUE(HasLine(lines, "  title           : Sample disc")) << text;
}

TEST_F(ProbeTest, ListsStreamsUnderTheirProgram) {
  Open(programPath_);
  const std::string text = probe_.InfoText();
  const auto lines = Lines(text);
  const auto program = std::find(lines.begin(), lines.end(), "Program 1 FFmpeg@Service01");
  ASSERT_NE(program, lines.end()) << text;
  const std::vector<std::string> block = {
      "  Metadata:",
      "    service_name    : Service01",
      "    service_provider: FFmpeg",
  };
  // The program's metadata must follow right after the program line. Keys are padded to 16
  // characters, so "service_provider", which is exactly 16, has no space before its colon.
  EXPECT_TRUE(std::equal(block.begin(), block.end(), program + 1)) << text;
  // program + 4 is the first line after the three metadata lines; it must exist before it is
  // dereferenced.
  ASSERT_LT(program + 4, lines.end()) << text;
  EXPECT_TRUE(Matches(*(program + 4), "Stream #0\\[0x100\\], 1/90000: Video: mpeg2video*, 25 fps, 25 tbr, 90k tbn, *"))
      << text;
  // Exactly one "Stream #0" line, so the stream is listed under its program and not a second time
  // elsewhere.
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return Matches(line, "Stream #0*"); }), 1)
      << text;
}

TEST_F(ProbeTest, SummarisesTheInput) {
  Open(palPath_);
  EXPECT_EQ(probe_.FileSize(), static_cast<int64_t>(fs::file_size(palPath_)));
  EXPECT_EQ(probe_.StreamCount(AVMEDIA_TYPE_VIDEO), 1);
  // Video at index 1 and audio at index 2 match the stream numbers in the PAL text; a kind with no
  // stream gives -1.
  EXPECT_EQ(probe_.FirstStreamIndex(AVMEDIA_TYPE_VIDEO), 1);
  EXPECT_EQ(probe_.StreamCount(AVMEDIA_TYPE_AUDIO), 1);
  EXPECT_EQ(probe_.FirstStreamIndex(AVMEDIA_TYPE_AUDIO), 2);
  EXPECT_EQ(probe_.FirstStreamIndex(AVMEDIA_TYPE_SUBTITLE), -1);

  const TFileStreamInfo info = probe_.StreamInfo();
  // Microseconds: 1.8 to 2.3 seconds for the two-second clip.
  EXPECT_GT(info.Duration, 1800000);
  EXPECT_LT(info.Duration, 2300000);
  EXPECT_GE(info.StartTime, 0);
  EXPECT_EQ(info.StreamCount, probe_.StreamCount());
  EXPECT_EQ(info.FileSize, probe_.FileSize());
  EXPECT_GT(info.BitRate, 0);
  EXPECT_EQ(info.Title, "");
  // With no metadata the title stays empty and the time stamp is -1.
  EXPECT_EQ(info.TimeStamp, -1);
}

TEST_F(ProbeTest, NothingAttachedIsReportedAndLogged) {
  std::vector<std::pair<TLogLevel, std::string>> logged;
  TFFLogger& logger = FFLogger();
  // The logger is global, so its settings are saved here and restored before the first ASSERT
  // below; a failing check cannot leave it changed for later tests.
  const bool inMainThread = logger.TriggerEventInMainThread;
  const TLogLevel level = logger.LogLevel();
  logger.TriggerEventInMainThread = false;
  logger.SetLogLevel(llInfo);
  // The lambda holds logged by reference, so OnLog is cleared before logged goes out of scope.
  logger.OnLog = [&](void*, uint32_t, TLogLevel level, const std::string& message) {
    logged.emplace_back(level, message);
  };

  EXPECT_EQ(probe_.InfoText(), "");
  EXPECT_EQ(probe_.LastErrorMessage(), "file not loaded.");
  const TFileStreamInfo info = probe_.StreamInfo();
  EXPECT_EQ(info.Duration, -1);
  EXPECT_EQ(info.StartTime, -1);
  EXPECT_EQ(info.FileSize, -1);
  EXPECT_EQ(info.StreamCount, -1);
  EXPECT_EQ(info.Title, "");
  logger.OnLog = nullptr;
  logger.TriggerEventInMainThread = inMainThread;
  logger.SetLogLevel(level);

  // InfoText and StreamInfo each log once; only the first entry, a warning, is checked for its
  // text.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], std::make_pair(llWarning, std::string("file not loaded.")));

  // Detaching returns to that state.
  Open(palPath_);
  ASSERT_FALSE(probe_.InfoText().empty());
  ASSERT_TRUE(probe_.Attach(nullptr));
  EXPECT_EQ(probe_.StreamCount(), 0);
  EXPECT_EQ(probe_.InfoText(), "");
}

TEST_F(ProbeTest, RefusesToAttachWithoutItsLibraries) {
  // The messages show the order of the checks: AVFormat is checked before AVUtil, AVUtil before
  // SwScale, and AVCodec before SwScale.
  const std::vector<std::pair<std::vector<TLibraryItemIndex>, std::string>> cases = {
      {{liSwScale}, "LibSwScale not loaded."},
      {{liAVUtil, liSwScale}, "LibAVUtil not loaded."},
      {{liAVFormat, liAVUtil}, "LibAVFormat not loaded."},
      {{liSwScale, liAVCodec}, "LibAVCodec not loaded."},
  };
  Open(palPath_);
  // Detached first, so each Attach in the loop starts from no input.
  ASSERT_TRUE(probe_.Attach(nullptr));
  for (const auto& [unloaded, message] : cases) {
    for (auto item : unloaded) FFLoader().UnloadLibraryItem(item);
    EXPECT_FALSE(probe_.Attach(input_));
    EXPECT_EQ(probe_.LastErrorMessage(), message);
    // A refused Attach leaves no input behind.
    EXPECT_EQ(probe_.Input(), nullptr);
    std::string error;
    // Reloading after each case means the next case is missing only its own libraries.
    ASSERT_TRUE(LoadLibraries("", error)) << error;
  }
  EXPECT_TRUE(probe_.Attach(input_));
}

// The probe attaches only with its libraries loaded, whichever test runs first.
class ProbeText : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A fatal failure here keeps the test body from running.
    ASSERT_TRUE(LoadLibraries("", error)) << error;
  }
};

// The language becomes "(eng)" after the stream number. A stream whose only tag is its language
// gets no Metadata block.
TEST_F(ProbeText, MetadataBlocksAndKeyNames) {
  THandInput input;
  AVStream* audio = input.AddStream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AC3);
  av_dict_set(&audio->metadata, "language", "eng", 0);
  TFFDecoder probe;
  ASSERT_TRUE(probe.Attach(input.context));
  auto lines = Lines(probe.InfoText());
  EXPECT_TRUE(HasLine(lines, "Stream #0(eng), 1/90000: Audio: ac3*")) << probe.InfoText();
  EXPECT_FALSE(HasLine(lines, "*Metadata:*")) << probe.InfoText();

  // TIT2 must appear as "title" and ICMT as "comment".
  av_dict_set(&audio->metadata, "TIT2", "Main feature", 0);
  av_dict_set(&input.context->metadata, "ICMT", "note", 0);
  av_dict_set(&input.context->metadata, "custom", "kept", 0);
  // The metadata changed after Attach, so the probe is detached and attached again before the text
  // is read.
  probe.Attach(nullptr);
  ASSERT_TRUE(probe.Attach(input.context));
  const std::string text = probe.InfoText();
  lines = Lines(text);
  const std::vector<std::string> expected = {
      "Metadata:",
      "  comment         : note",
      "  custom          : kept",
  };
  auto found = std::search(lines.begin(), lines.end(), expected.begin(), expected.end());
  EXPECT_NE(found, lines.end()) << text;
  EXPECT_TRUE(HasLine(lines, "  Metadata:")) << text;
  EXPECT_TRUE(HasLine(lines, "    title           : Main feature")) << text;
  // The language appears in no metadata line at all, only in the stream line.
  EXPECT_FALSE(HasLine(lines, "*language*")) << text;
}

TEST_F(ProbeText, TimeStampAndSummaryTexts) {
  // Setting UTC removes any local offset: 2010-01-02T03:04:05Z is 1262304000 (the start of 2010) +
  // 86400 + 10800 + 245 = 1262401445 seconds.
  setenv("TZ", "UTC", 1);
  tzset();
  THandInput input;
  input.AddStream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG2VIDEO);
  const std::pair<const char*, const char*> tags[] = {
      {"TIT2", "Feature"},    {"artist", "Director"}, {"copyright", "(c) Studio"},
      {"ICMT", "A comment"},  {"TALB", "Box set"},    {"genre", "Drama"},
      {"date", "2009-05-01"}, {"TRCK", "3/12"},       {"creation_time", "2010-01-02T03:04:05.000000Z"},
  };
  for (const auto& [key, value] : tags) av_dict_set(&input.context->metadata, key, value, 0);
  TFFDecoder probe;
  ASSERT_TRUE(probe.Attach(input.context));

  EXPECT_TRUE(HasLine(Lines(probe.InfoText()), "Time Stamp: 2010-01-02 03:04:05")) << probe.InfoText();
  const TFileStreamInfo info = probe.StreamInfo();
  EXPECT_EQ(info.Title, "Feature");
  EXPECT_EQ(info.Author, "Director");
  EXPECT_EQ(info.Copyright, "(c) Studio");
  EXPECT_EQ(info.Comment, "A comment");
  EXPECT_EQ(info.Album, "Box set");
  EXPECT_EQ(info.Genre, "Drama");
  // The year is taken from "2009-05-01" and the track from "3/12", the number before the slash.
  EXPECT_EQ(info.Year, 2009);
  EXPECT_EQ(info.Track, 3);
  EXPECT_EQ(info.TimeStamp, 1262401445);
  // The context's duration stays AV_NOPTS_VALUE and is reported as -1.
  EXPECT_EQ(info.Duration, -1);
}

TEST(ProbeRates, RateForms) {
  const std::pair<double, const char*> cases[] = {
      {25, "25"},     {29.97, "29.97"}, {30000.0 / 1001, "29.97"}, {24000.0 / 1001, "23.98"},
      {90000, "90k"}, {1000, "1k"},     {12.5, "12.50"},           {50, "50"},
  };
  // Whole rates are printed plainly and 1000 or more in thousands ("90k"); other rates get two
  // decimals: 24000/1001 = 23.976 rounds to "23.98", and 12.5 gives "12.50".
  for (const auto& [value, text] : cases) EXPECT_EQ(RateText(value), text) << value;
}

TEST(ProbeKeys, CommonKeyNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"TIT2", "title"}, {"Author", "artist"},      {"WM/AlbumTitle", "album"},     {"TRK", "track"},
      {"strn", "title"}, {"TDEN", "creation_time"}, {"unknown_key", "unknown_key"},
  };
  // Tag names from different containers map to one common key; an unknown key comes back
  // unchanged.
  for (const auto& [key, common] : cases) EXPECT_EQ(CommonMetadataKey(key), common);
}

// The video objects of an authored sample disc, as the log shows them when a
// title is previewed: every stream with its program-stream id, and the rate forms.
TEST_F(ProbeTest, DescribesTheSampleDiscsVideoObjects) {
  // Ends in a slash, so file names are appended directly.
  const std::string videoTs = std::string(VANTORA_SAMPLES_DIR) + "/pal_ntsc/VIDEO_TS/";
  struct TCase {
    const char* File;
    std::vector<std::string> Patterns;
  };
  const TCase cases[] = {
      {"VTS_01_1.VOB",
       {"Stream #?\\[0x1e0\\], 1/90000: Video: mpeg2video*, 720x576 *, 25 fps, 25 tbr, 90k tbn, *",
        "Stream #?\\[0x80\\], 1/90000: Audio: ac3, 48000 Hz, stereo, *",
        "Stream #?\\[0x1c0\\], 1/90000: Audio: mp2, 48000 Hz, stereo, *",
        "Stream #?\\[0x20\\], 1/90000: Subtitle: dvd_subtitle*",
        "Stream #?\\[0x21\\], 1/90000: Subtitle: dvd_subtitle*"}},
      {"VTS_02_1.VOB",
       {"Stream #?\\[0x1e0\\], 1/90000: Video: mpeg2video*, 720x480 *, 29.97 fps, 29.97 tbr, 90k tbn, *",
        "Stream #?\\[0xa0\\], 1/90000: Audio: pcm_dvd, 48000 Hz, stereo, *"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    Open(videoTs + c.File);
    const std::string text = probe_.InfoText();
    const auto lines = Lines(text);
    // at() throws on a missing line instead of reading past the end, and gtest reports the
    // exception as a failure.
    EXPECT_EQ(lines.at(0), "File Name: " + videoTs + c.File);
    EXPECT_EQ(lines.at(1), "Format Name: mpeg");
    for (const std::string& pattern : c.Patterns) EXPECT_TRUE(HasLine(lines, pattern)) << pattern << "\n" << text;
    // Closes this file's input so the next Open starts fresh.
    TearDown();
  }
}
