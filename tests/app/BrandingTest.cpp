/*
 * Checks the branding file: the byte scrambling that hides its text, reading the title and the
 * whole branding from a folder, strict integer and flag parsing, how defaults land in the global
 * variables, and the scrambled default file the build produces. The helpers build plain INI text
 * and parse it directly, so most cases skip both scrambling and files.
 */
#include <gtest/gtest.h>

#include "support/TempFolder.h"
#include "app/Branding.h"

namespace {

// When ScrambleText refuses the text, a failure is recorded and an empty string returned, so the
// caller always has something to compare.
std::string Scrambled(const std::string& plain) {
  TResult<std::string> text = ScrambleText(plain);
  EXPECT_TRUE(text.Ok()) << text.Error();
  return text.Ok() ? text.Value() : std::string();
}

// A complete branding text; `extra` lines override earlier ones by coming first.
std::string BrandingText(const std::string& extra) {
  // Every integer key the parser needs is present and valid, so only the extra line can make
  // parsing fail.
  return "[SYSTEM]\n" + extra +
         "Name=Test\nSkin=2\nDefaultVideo=0\nDefaultDevice=0\nDefaultAudio=0\nDefaultClass=0\n";
}

TResult<TBranding> ParsePlain(const std::string& plain) { return ParseBranding(TIniFile::Parse(plain)); }

}  // namespace

// UnscrambleLine turns each byte b into 255 - b, so it is its own inverse and serves here both to
// scramble and to unscramble.
TEST(Scramble, EveryByteRoundTripsAndIsComplemented) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string scrambled = UnscrambleLine(all);
  ASSERT_EQ(scrambled.size(), 256u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(static_cast<unsigned char>(scrambled[b]), 255 - b);
  EXPECT_EQ(UnscrambleLine(scrambled), all);
}

// UnscrambleText returns the lines without their ends, keeps multi-byte text and empty lines
// intact, and treats LF and CR LF alike.
TEST(Scramble, TextRoundTripsWhateverTheLineEnds) {
  const std::string plain = "[SYSTEM]\nName=Caf\xC3\xA9 \xF0\x9F\x8E\xAC\n\nVersion=1\n";
  EXPECT_EQ(UnscrambleText(Scrambled(plain)),
            (std::vector<std::string>{"[SYSTEM]", "Name=Caf\xC3\xA9 \xF0\x9F\x8E\xAC", "", "Version=1"}));
  // CR LF in the plain text, or CR LF added to the scrambled file later.
  EXPECT_EQ(UnscrambleText(Scrambled("A=1\r\nB=2\r\n")), (std::vector<std::string>{"A=1", "B=2"}));
  EXPECT_EQ(UnscrambleText(UnscrambleLine("A=1") + "\r\n" + UnscrambleLine("B=2") + "\r\n"),
            (std::vector<std::string>{"A=1", "B=2"}));
  // A line scrambled together with its CR, and a byte order mark.
  EXPECT_EQ(UnscrambleText(UnscrambleLine("\xEF\xBB\xBF[SYSTEM]\r") + "\n"), (std::vector<std::string>{"[SYSTEM]"}));
}

TEST(Scramble, RefusesBytesThatWouldBecomeLineBreaks) {
  const TResult<std::string> latin1 = ScrambleText("Name=A\nName=Jo\xF5o\n");
  ASSERT_FALSE(latin1.Ok());
  EXPECT_NE(latin1.Error().find("Line 2"), std::string::npos) << latin1.Error();
  // At the end of a line the CR made from 0xF2 would be read back as part of the line end and
  // lost.
  EXPECT_FALSE(ScrambleText("Name=\xF2\n").Ok());
  EXPECT_TRUE(ScrambleText("Name=\xF2x\n").Ok());  // a mid-line CR after scrambling is no line end
}

// The title is read as an empty name, while the full branding fails on its first integer key
// because an empty value is no integer.
TEST(Branding, EmptyFileGivesEmptyTitleAndFailsAtSkin) {
  TTempFolder folder;
  WriteText(folder.Path() + BrandingFileName, "");
  const TResult<std::string> title = ReadApplicationTitle(folder.Path());
  ASSERT_TRUE(title.Ok()) << title.Error();
  EXPECT_EQ(title.Value(), "");
  const TResult<TBranding> branding = ReadBranding(folder.Path());
  ASSERT_FALSE(branding.Ok());
  EXPECT_EQ(branding.Error(), "'' is not a valid integer value");
}

// The message holds the file's full path and the system's reason; a folder that does not exist
// fails too.
TEST(Branding, MissingFileNamesTheFileAndTheReason) {
  TTempFolder folder;
  const TResult<std::string> title = ReadApplicationTitle(folder.Path());
  ASSERT_FALSE(title.Ok());
  EXPECT_EQ(title.Error(),
            "Cannot open file \"" + folder.Path() + "vodavide.dll\". No such file or directory");
  EXPECT_FALSE(ReadBranding(folder.Path() + "nowhere").Ok());
}

// The whole value must be a number that fits: trailing letters, empty text and the too-large
// 99999999999 are refused with the value quoted, while a leading minus is accepted.
TEST(Branding, IntegerKeysAreStrict) {
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"Skin=abc\n", "'abc' is not a valid integer value"},
      {"Skin=12abc\n", "'12abc' is not a valid integer value"},
      {"DefaultClass=\n", "'' is not a valid integer value"},
      {"DefaultAudio=99999999999\n", "'99999999999' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    const TResult<TBranding> branding = ParsePlain(BrandingText(c.line));
    ASSERT_FALSE(branding.Ok()) << c.line;
    EXPECT_EQ(branding.Error(), c.error);
  }
  const TResult<TBranding> negative = ParsePlain(BrandingText("Skin=-3\n"));
  ASSERT_TRUE(negative.Ok()) << negative.Error();
  EXPECT_EQ(negative.Value().Skin, -3);
}

// Only the exact words True and Yes set a flag; other casing, digits, empty text or trailing words
// leave it off. The format key itself matches without regard to case.
TEST(Branding, FlagsAreSetOnlyByTrueOrYes) {
  const struct {
    const char* text;
    bool set;
  } cases[] = {{"True", true}, {"Yes", true}, {"true", false}, {"YES", false},
               {"1", false},   {"", false},   {"True x", false}};
  for (const auto& c : cases) {
    const TResult<TBranding> branding = ParsePlain(BrandingText(std::string("MP4=") + c.text + "\n"));
    ASSERT_TRUE(branding.Ok()) << branding.Error();
    EXPECT_EQ(branding.Value().FormatEnabled("MP4"), c.set) << c.text;
    EXPECT_EQ(branding.Value().FormatEnabled("mp4"), c.set) << c.text;
    EXPECT_FALSE(branding.Value().FormatEnabled("AVI"));  // absent
  }
}

// The class is taken only in range: 2 is kept, while 3 and -1 leave it at 0. Video and audio keep
// their low 8 bits instead, so 257 gives 1 and -1 gives 255.
TEST(Branding, DefaultsApplyOnlyWithinRange) {
  const struct {
    std::string lines;
    uint8_t formatClass, video, device, audio;
  } cases[] = {
      {"DefaultClass=2\nDefaultVideo=4\nDefaultDevice=3\nDefaultAudio=7\n", 2, 4, 3, 7},
      {"DefaultClass=3\n", 0, 0, 0, 0},
      {"DefaultClass=-1\nDefaultVideo=257\nDefaultAudio=-1\n", 0, 1, 0, 255},
  };
  for (const auto& c : cases) {
    const TResult<TBranding> branding = ParsePlain(BrandingText(c.lines));
    ASSERT_TRUE(branding.Ok()) << branding.Error();
    TGlobalVars vars;
    ApplyBranding(branding.Value(), vars);
    EXPECT_EQ(vars.OutputFormatClass, c.formatClass) << c.lines;
    EXPECT_EQ(vars.OutputVideoFormat, c.video) << c.lines;
    EXPECT_EQ(vars.OutputDeviceFormat, c.device) << c.lines;
    EXPECT_EQ(vars.OutputAudioFormat, c.audio) << c.lines;
  }
}

// Reads the file the build writes into the binary folder, so it fails until that target is built;
// every entry of BrandingFormats must be enabled.
TEST(Branding, ShippedDefaultFileEnablesEveryFormat) {
  const TResult<TBranding> branding = ReadBranding(VANTORA_BIN_DIR);
  ASSERT_TRUE(branding.Ok()) << branding.Error() << " (built by the default_branding target)";
  const TBranding& b = branding.Value();
  EXPECT_EQ(b.Name, "Vantora");
  EXPECT_EQ(b.Version, "0.1.0");
  EXPECT_EQ(b.Skin, 1);
  EXPECT_EQ(b.ResFolder, "default");
  EXPECT_TRUE(b.HelpHomePageLink.starts_with("https://"));
  for (const TBrandingFormat& format : BrandingFormats) EXPECT_TRUE(b.FormatEnabled(format.Key)) << format.Key;

  TGlobalVars vars;
  ApplyBranding(b, vars);
  EXPECT_EQ(vars.Title, "Vantora");
  EXPECT_EQ(vars.OutputFormatClass, 0);
  EXPECT_EQ(vars.OutputVideoFormat, 1);
  EXPECT_EQ(vars.OutputDeviceFormat, 0);
  EXPECT_EQ(vars.OutputAudioFormat, 1);
  // The file is really scrambled: the plain key is nowhere in it.
  EXPECT_EQ(ReadText(std::string(VANTORA_BIN_DIR) + BrandingFileName).find("SYSTEM"), std::string::npos);
}
