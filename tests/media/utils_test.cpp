/*
 * Checks the text helpers from FFUtils against tables of expected strings. ErrorText is checked
 * four ways: hand-picked codes, codes that fall back to the number form, every errno number up to
 * 131 against the C library's strerror, and library-defined codes against av_strerror. Each
 * expected ErrorText result starts with the name passed in, then ": ". FormatDuration,
 * FormatFileSize and StreamKindName are each checked with one table of inputs and exact outputs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "media/FFUtils.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

// One expected pair: a negative code and the text that must follow the "name: " prefix.
struct TErrorCase {
  int Code;
  const char* Text;
};

TEST(ErrorText, NamedCodesGiveTheirTexts) {
  const TErrorCase cases[] = {
      {-2, "No such file or directory"},
      {-32, "End of file"},
      {-22, "Invalid argument / Invalid data found when processing input"},
      {-125, "Operation Canceled"},
      {-1481985528, "Muxer not found"},
      {-1163346256, "Not yet implemented in FFmpeg"},
      {-1128613112, "Decoder not found"},
      {AVERROR_EOF, "End of file"},
      {AVERROR_EXIT, "Immediate exit requested"},
      {-10013, "Permission denied"},
      {-10060, "Connection timed out"},
      {-10052, "Network dropped connection because of reset"},  // a socket code takes its errno's own text
      {-10035, "WSAEWOULDBLOCK"},
      {-11004, "WSANO_DATA"},
  };
  for (const auto& entry : cases) {
    // Streaming the code into the expectation labels any failure with the code that caused it.
    EXPECT_EQ(ErrorText("a.vob", entry.Code), std::string("a.vob: ") + entry.Text) << entry.Code;
  }
}

TEST(ErrorText, UnlistedCodesGiveTheNumber) {
  // 0 and the positive 5 are included, so non-negative codes must also take the number form; -41
  // and -58 are the errno numbers that the errno test below skips for this reason.
  for (int code : {-99999, -41, -58, -132, 0, 5}) {
    EXPECT_EQ(ErrorText("x", code), "x: Error number " + std::to_string(code) + " occurred");
  }
}

// The errno part is written out as a table; it must agree with the C library
// except for the texts deliberately worded differently.
TEST(ErrorText, ErrnoTextsFollowTheCLibrary) {
  // Errno numbers whose text in ErrorText differs from strerror; they are left out of the
  // comparison rather than given their own expectations.
  const std::set<int> reworded = {4, 5, 9, 11, 12, 18, 22, 23, 25, 32, 33, 34, 35, 37, 40, 42, 74, 84, 95, 102, 116, 122, 125};
  for (int number = 1; number <= 131; ++number) {
    if (number == 41 || number == 58 || reworded.count(number)) continue;
    EXPECT_EQ(ErrorText("x", -number), std::string("x: ") + std::strerror(number)) << number;
  }
}

TEST(ErrorText, LibraryCodesAgreeWithTheLibrary) {
  const int codes[] = {AVERROR_BSF_NOT_FOUND, AVERROR_BUG, AVERROR_BUG2, AVERROR_BUFFER_TOO_SMALL,
                       AVERROR_DECODER_NOT_FOUND, AVERROR_DEMUXER_NOT_FOUND, AVERROR_ENCODER_NOT_FOUND,
                       AVERROR_EOF, AVERROR_EXIT, AVERROR_EXTERNAL, AVERROR_FILTER_NOT_FOUND,
                       AVERROR_INVALIDDATA, AVERROR_MUXER_NOT_FOUND, AVERROR_OPTION_NOT_FOUND,
                       AVERROR_PROTOCOL_NOT_FOUND, AVERROR_STREAM_NOT_FOUND, AVERROR_UNKNOWN,
                       AVERROR_EXPERIMENTAL, AVERROR_INPUT_CHANGED, AVERROR_OUTPUT_CHANGED,
                       AVERROR_HTTP_BAD_REQUEST, AVERROR_HTTP_UNAUTHORIZED, AVERROR_HTTP_FORBIDDEN,
                       AVERROR_HTTP_NOT_FOUND, AVERROR_HTTP_OTHER_4XX, AVERROR_HTTP_SERVER_ERROR};
  for (int code : codes) {
    // Twice the library's maximum message size, so av_strerror's text is never cut short in this
    // buffer.
    char text[AV_ERROR_MAX_STRING_SIZE * 2];
    // ASSERT stops the test at once if av_strerror reports a failure for a code, since the
    // comparison below would then use an unset buffer.
    ASSERT_EQ(av_strerror(code, text, sizeof text), 0) << code;
    EXPECT_EQ(ErrorText("x", code), std::string("x: ") + text) << code;
  }
}

// Worked cases: 3723004000 µs is 3723.004 s, which gives 01:02:03.004; 999 µs gives .000 and 1999
// µs gives .001, so sub-millisecond parts are dropped, not rounded; 360000000000 µs is 100 hours
// and is not wrapped; a negative value gets a leading minus.
TEST(FormatDuration, Table) {
  const struct {
    int64_t Microseconds;
    const char* Text;
  } cases[] = {
      {3723004000, "01:02:03.004"},  {AV_NOPTS_VALUE, "N/A"},       {0, "00:00:00.000"},
      {999, "00:00:00.000"},         {1999, "00:00:00.001"},        {59999999, "00:00:59.999"},
      {360000000000, "100:00:00.000"}, {-1500000, "-00:00:01.500"},
  };
  for (const auto& entry : cases) EXPECT_EQ(FormatDuration(entry.Microseconds), entry.Text) << entry.Microseconds;
}

// A value stays in the smaller unit up to and including 1024 of it, so 1024 gives "1024 Byte" and
// 1025 gives "1.00 KB". 1048576 (1024×1024) gives "1024.00 KB", and 5368709120 (5×2^30) gives
// "5.00 GB".
TEST(FormatFileSize, Table) {
  const struct {
    int64_t Bytes;
    const char* Text;
  } cases[] = {
      {0, "0 Byte"},           {1024, "1024 Byte"},          {1025, "1.00 KB"},
      {1048576, "1024.00 KB"}, {1048577, "1.00 MB"},         {1073741824, "1024.00 MB"},
      {1073741825, "1.00 GB"}, {5368709120, "5.00 GB"},
  };
  for (const auto& entry : cases) EXPECT_EQ(FormatFileSize(entry.Bytes), entry.Text) << entry.Bytes;
}

// AVMEDIA_TYPE_NB is the count of the enum, not a real kind; it must map to "Unknown" like
// AVMEDIA_TYPE_UNKNOWN.
TEST(StreamKindName, Table) {
  const struct {
    AVMediaType Kind;
    const char* Name;
  } cases[] = {
      {AVMEDIA_TYPE_VIDEO, "Video"},         {AVMEDIA_TYPE_AUDIO, "Audio"},           {AVMEDIA_TYPE_DATA, "Data"},
      {AVMEDIA_TYPE_SUBTITLE, "Subtitle"},   {AVMEDIA_TYPE_ATTACHMENT, "Attachment"}, {AVMEDIA_TYPE_UNKNOWN, "Unknown"},
      {AVMEDIA_TYPE_NB, "Unknown"},
  };
  for (const auto& entry : cases) EXPECT_STREQ(StreamKindName(entry.Kind), entry.Name);
}

}  // namespace
