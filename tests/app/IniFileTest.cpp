/*
 * Checks the INI reader and writer: sections and keys match without regard to case, the first
 * duplicate key and first duplicate section win, a byte order mark and blanks around keys and
 * values are dropped, writing changes lines in place and keeps every other line, and names or
 * values a line cannot hold are refused.
 */
#include <gtest/gtest.h>

#include "app/IniFile.h"

TEST(IniFile, MatchesSectionsAndKeysWithoutCase) {
  const TIniFile ini = TIniFile::Parse(
      "\xEF\xBB\xBF[System]\r\n  volume = 40  \r\nVolume=99\r\n[system]\r\nOther=1\r\n[Form]\r\nx=3\r\n");
  EXPECT_EQ(ini.ReadValue("SYSTEM", "VOLUME"), "40");  // the first of duplicates
  EXPECT_EQ(ini.ReadValue("System", "Other"), std::nullopt);  // only the first section counts
  EXPECT_EQ(ini.ReadValue("form", "X"), "3");
  EXPECT_EQ(ini.ReadString("Form", "y", "fallback"), "fallback");
}

// A new key goes after the last key of its section, ahead of the blank line; a new section is
// appended after a blank line. Lines that are not keys, binary ones included, stay byte for byte.
TEST(IniFile, WritingKeepsEverythingElse) {
  const std::string original =
      "; kept comment\n"
      "Preamble garbage\n"
      "[System]\n"
      "volume=40\n"
      "\x01\x02 binary garbage =\xFF\n"
      "FutureKey=keep me\n"
      "\n"
      "[Other]\n"
      "A=1\n";
  TIniFile ini = TIniFile::Parse(original);
  EXPECT_EQ(ini.ReadValue("System", "\x01\x02 binary garbage"), "\xFF");
  ASSERT_TRUE(ini.WriteString("System", "Volume", "7"));
  ASSERT_TRUE(ini.WriteString("System", "NewKey", "n"));
  ASSERT_TRUE(ini.WriteString("Form", "x", "1"));
  EXPECT_EQ(ini.Text(),
            "; kept comment\n"
            "Preamble garbage\n"
            "[System]\n"
            "volume=7\n"
            "\x01\x02 binary garbage =\xFF\n"
            "FutureKey=keep me\n"
            "NewKey=n\n"
            "\n"
            "[Other]\n"
            "A=1\n"
            "\n"
            "[Form]\n"
            "x=1\n");
}

// Reading trims blanks, yet padded, quoted and tab values must come back exactly, so the writer
// must store them in a form that reading restores.
TEST(IniFile, ValuesSurviveAWriteReadCycle) {
  const std::string values[] = {"", "plain", "  padded  ", "\"quoted\"", "'single'", "\"half",
                                "a=b=c", "/home/u/Vidéos/[x]; #y", "\t"};
  TIniFile ini;
  for (const std::string& value : values) {
    ASSERT_TRUE(ini.WriteString("S", "K", value)) << value;
    EXPECT_EQ(TIniFile::Parse(ini.Text()).ReadValue("S", "K"), value) << ini.Text();
  }
}

// A line break in a value, '=' in a key, an empty key or brackets in names could not be read back
// as written, so WriteString returns false and leaves the text unchanged.
TEST(IniFile, RefusesWhatALineCannotHold) {
  TIniFile ini = TIniFile::Parse("[S]\nK=old\n");
  EXPECT_FALSE(ini.WriteString("S", "K", "two\nlines"));
  EXPECT_FALSE(ini.WriteString("S", "K=", "v"));
  EXPECT_FALSE(ini.WriteString("S", "", "v"));
  EXPECT_FALSE(ini.WriteString("S]", "K", "v"));
  EXPECT_FALSE(ini.WriteString("S", "[K", "v"));
  EXPECT_EQ(ini.Text(), "[S]\nK=old\n");
}
