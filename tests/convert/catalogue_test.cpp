/*
 * Checks the output-format table against fixed expectations and checks how the active choice
 * follows from TGlobalVars. The catalogue tests cover, per class/number pair, the key, the
 * extension, the preset count and the default preset; they also cover the control and setting
 * names built from each key, agreement with the settings store's own key table, exact preset texts
 * and lookup by name. The ActivePreset tests set TGlobalVars fields directly or through
 * ChooseFormat, then read the result back through OutputExtension, ActiveFormat, ActivePresetIndex
 * and ActivePresetText. Classes 0, 1 and 2 are the ones the table fills.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/Settings.h"
#include "convert/ActivePreset.h"
#include "convert/FormatCatalogue.h"

namespace {

// Class and Number are the pair FindOutputFormat(int, int) takes. Presets is the length of the
// format's preset list, and DefaultPreset is the index its setting starts at.
struct TExpectedFormat {
  int Class;
  int Number;
  const char* Key;
  const char* Extension;
  int Presets;
  int DefaultPreset;
};

// Rows are ordered by class, then number: class 0 has numbers 0 to 8, class 1 has 0 to 6 and class
// 2 has 0 to 7, 24 rows in all.
const TExpectedFormat ExpectedFormats[] = {
    {0, 0, "AVI", ".avi", 29, 3},         {0, 1, "MP4", ".mp4", 19, 3},
    {0, 2, "FLV", ".flv", 5, 1},          {0, 3, "SWF", ".swf", 5, 1},
    {0, 4, "MPEG", ".mpg", 14, 5},        {0, 5, "RM", ".rm", 5, 1},
    {0, 6, "WMV", ".wmv", 18, 16},        {0, 7, "MOV", ".mov", 10, 7},
    {0, 8, "3GP", ".3gp", 5, 2},          {1, 0, "iPod", ".mp4", 10, 5},
    {1, 1, "iPhone", ".mp4", 3, 1},       {1, 2, "AppleTV", ".mp4", 3, 1},
    {1, 3, "PSP", ".mp4", 3, 1},          {1, 4, "BlackBerry", ".mp4", 3, 1},
    {1, 5, "MobilePhone", ".mp4", 4, 1},  {1, 6, "iPad", ".mp4", 3, 0},
    {2, 0, "WAV", ".wav", 5, 3},          {2, 1, "MP3", ".mp3", 4, 2},
    {2, 2, "WMA", ".wma", 5, 1},          {2, 3, "OGG", ".ogg", 5, 3},
    {2, 4, "AAC", ".aac", 5, 3},          {2, 5, "M4A", ".m4a", 2, 0},
    {2, 6, "FLAC", ".flac", 9, 5},        {2, 7, "MP2", ".mp2", 3, 0},
};

}  // namespace

TEST(FormatCatalogue, FormatsCountsAndDefaults) {
  // Checked first with ASSERT, so that a table of a different length stops the test before the
  // per-row checks.
  ASSERT_EQ(OutputFormats().size(), std::size(ExpectedFormats));
  int total = 0;
  for (const TExpectedFormat& expected : ExpectedFormats) {
    // Each failure below is reported with the key of the row being checked.
    SCOPED_TRACE(expected.Key);
    const TOutputFormat* format = FindOutputFormat(expected.Class, expected.Number);
    ASSERT_NE(format, nullptr);
    EXPECT_STREQ(format->Key, expected.Key);
    EXPECT_STREQ(format->Extension, expected.Extension);
    EXPECT_EQ(PresetCount(*format), expected.Presets);
    EXPECT_EQ(format->DefaultPreset, expected.DefaultPreset);
    total += PresetCount(*format);
  }
  // Sum of the Presets column: 110 in the video class, 29 in the device class and 38 in the audio
  // class.
  EXPECT_EQ(total, 177);
}

TEST(FormatCatalogue, ControlAndSettingNamesFollowTheKey) {
  for (const TOutputFormat& format : OutputFormats()) {
    const std::string key = format.Key;
    // Every name is derived from the key alone; for FLAC the names are ButtonFormatFLAC,
    // ImageComboBoxFLACPresets, [FLAC] and OutputFLACPreset.
    EXPECT_EQ(format.Button, "ButtonFormat" + key);
    EXPECT_EQ(format.PresetList, "ImageComboBox" + key + "Presets");
    EXPECT_EQ(format.Label, "[" + key + "]");
    EXPECT_EQ(format.PresetKey, "Output" + key + "Preset");
  }
}

// The settings store keeps its own key table; both must name the same field
// and the same default for every format.
TEST(FormatCatalogue, PresetFieldsAndDefaultsAgreeWithTheSettingsTable) {
  std::map<std::string, const TSettingKey*> settings;
  // If two setting keys share a name, the later one overwrites the earlier in the map.
  for (const TSettingKey& key : SystemSettingKeys()) settings[key.Key] = &key;
  for (const TOutputFormat& format : OutputFormats()) {
    SCOPED_TRACE(format.PresetKey);
    // std::map::count is 0 or 1, so this asserts that the format's setting exists before it is
    // dereferenced below.
    ASSERT_EQ(settings.count(format.PresetKey), 1u);
    const TSettingKey& key = *settings[format.PresetKey];
    // Field is a std::variant. A preset setting must hold a pointer to an int32_t member of
    // TGlobalVars, and that pointer must be the same member the format reads its preset from.
    ASSERT_TRUE(std::holds_alternative<int32_t TGlobalVars::*>(key.Field));
    EXPECT_EQ(std::get<int32_t TGlobalVars::*>(key.Field), format.PresetIndex);
    EXPECT_EQ(key.Default, format.DefaultPreset);
    // A default beyond the list would leave a fresh setting with no preset text.
    EXPECT_LT(format.DefaultPreset, PresetCount(format));
  }
}

// The texts are compared exactly. The trailing space on iPod indices 1 and 3, its absence on index
// 2, and the double spaces in the RM entries are part of the expected text, so any trimming or
// respelling in PresetText would fail here.
TEST(FormatCatalogue, PresetTextsAreKeptCharacterForCharacter) {
  struct {
    const char* Key;
    int Index;
    const char* Text;
  } const cases[] = {
      {"iPod", 1, "iPod Touch High Quality (H264, 30 fps, 480x320, 2500 kbps; AAC - 160 kbps) "},
      {"iPod", 3, "iPod Touch Economy Quality (H264, 15 fps, 320x240, 500 kbps; AAC - 128 kbps) "},
      {"iPod", 2, "iPod Touch Standard Quality (H264, 24 fps, 480x320, 1300 kbps; AAC - 128 kbps)"},
      {"WAV", 2, "FM Radio Quality - PCM: 22050 Hz, Sterro, 24 bits"},
      {"WAV", 3, "HiFi Quality - PCM: 48000Hz, Stereo, 32 bits"},
      {"WMA", 4, "WMA Losslesss Audio"},
      {"RM", 3, "RM - Low Quality  - (256 kbps, Original)"},
      {"RM", 4, "RM - Least Quality  - (128 kbps, Original)"},
      {"AVI", 0, "HD Video 720p: MPEG4 (DivX, XviD), 4500 kbps; Audio: MP3, 192 kbps"},
      {"AVI", 21, "Nindendo Wii Clip"},
      {"AVI", 28, "Video: Uncompressed, Original; Audio: PCM"},
      {"MP4", 3, "Apple iPhone/iTouch - (H.264,640x420)"},
      {"MP4", 18, "SanDisk Sansa View - Normal Quality - (MPEG4, 320x240; MPEG2/4 Audio, 96kbps)"},
      {"MPEG", 13, "VCD PAL compatible - (MPEG1, 1150 kbps, 352x288, 25 fps)"},
      {"WMV", 17, "Windows Media Video 9 Low Quality"},
      {"MOV", 9, "Quick Time - Economy Quality - (Sorenson Video; IMA ADPCM)"},
      {"3GP", 4, "3GPP - Mobile Smallest Size with Audio - (MPEG4, 44 kbps, 128x96, 10 fps; AMR)"},
      {"AppleTV", 0, "AppleTV High Quality (H264, 24 fps, 1280x720, 5000 kbps; AAC - 160 kbps)"},
      {"MobilePhone", 3, "Mobile MP4 Economy Quality (MPEG4, 10 fps, 128x96, 119 kbps; AAC - 64 kbps)"},
      {"OGG", 4, "HiFi Quality - Ogg Vorbis: Quality - 8.05; 48000 Hz, Stereo"},
      {"AAC", 1, "AM Quality - MPEG2/4 LC: 22500 Hz, Mono, 112 kbps"},
      {"FLAC", 0, "Compression Level 0"},
      {"FLAC", 5, "Compression Level 5 (Default)"},
      {"FLAC", 8, "Compression Level 8"},
      {"MP2", 2, "FM Quality - MPEG layer-2: 22050 Hz, Stereo, 128 kbps"},
  };
  for (const auto& c : cases) {
    // The string overload is given the key here.
    const TOutputFormat* format = FindOutputFormat(c.Key);
    ASSERT_NE(format, nullptr) << c.Key;
    EXPECT_EQ(PresetText(*format, c.Index), c.Text) << c.Key << " " << c.Index;
  }
  const TOutputFormat& flac = *FindOutputFormat("FLAC");
  // FLAC has 9 presets (0 to 8), so both -1 and 9 lie outside the list, and the result is empty
  // text rather than a failure.
  EXPECT_EQ(PresetText(flac, -1), "");
  EXPECT_EQ(PresetText(flac, 9), "");
}

TEST(FormatCatalogue, FormatsAreFoundByNameOrKey) {
  // A spaced name such as "apple tv" or "Mobile Phone" and the key in any letter case both match.
  EXPECT_STREQ(FindOutputFormat("apple tv")->Key, "AppleTV");
  EXPECT_STREQ(FindOutputFormat("APPLETV")->Key, "AppleTV");
  EXPECT_STREQ(FindOutputFormat("Mobile Phone")->Key, "MobilePhone");
  EXPECT_STREQ(FindOutputFormat("3gp")->Key, "3GP");
  EXPECT_EQ(FindOutputFormat(""), nullptr);
  // DivX appears only inside AVI preset texts, which lookup does not search.
  EXPECT_EQ(FindOutputFormat("DivX"), nullptr);
  // Number 9 is one past the last video format, and class 3 lies past the table.
  EXPECT_EQ(FindOutputFormat(0, 9), nullptr);
  EXPECT_EQ(FindOutputFormat(3, 0), nullptr);
  EXPECT_EQ(FormatClassName(1), "Device");
  EXPECT_EQ(FormatClassName(3), "");
}

TEST(ActivePreset, ExtensionFollowsClassAndThatClassesFormat) {
  struct {
    int Class;
    int Video, Device, Audio;
    const char* Extension;
  } const cases[] = {
      {0, 0, 3, 6, ".avi"},  {0, 4, 0, 0, ".mpg"}, {0, 8, 0, 0, ".3gp"}, {1, 0, 0, 0, ".mp4"},
      {1, 8, 5, 0, ".mp4"},  {1, 0, 6, 0, ".mp4"}, {2, 0, 0, 0, ".wav"}, {2, 0, 0, 6, ".flac"},
      {0, 9, 0, 0, ""},      {1, 0, 7, 0, ""},     {2, 0, 0, 8, ""},     {3, 0, 0, 0, ""},
      {255, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    TGlobalVars vars;
    // The fields are uint8_t, so 255 fits unchanged and tests the top of the range.
    vars.OutputFormatClass = static_cast<uint8_t>(c.Class);
    vars.OutputVideoFormat = static_cast<uint8_t>(c.Video);
    vars.OutputDeviceFormat = static_cast<uint8_t>(c.Device);
    vars.OutputAudioFormat = static_cast<uint8_t>(c.Audio);
    EXPECT_EQ(OutputExtension(vars), c.Extension) << c.Class << "/" << c.Video << "/" << c.Device << "/" << c.Audio;
  }
}

TEST(ActivePreset, EachClassAndFormatKeepsItsOwnChoice) {
  TGlobalVars vars;
  vars.OutputMP4Preset = 7;
  vars.OutputAVIPreset = 2;
  vars.OutputiPodPreset = 8;
  // ChooseFormat sets the class and that class's format number but leaves each format's own preset
  // field alone, so MP4 keeps 7 after AVI is chosen, and the text read is that of AVI preset 2.
  ChooseFormat(vars, *FindOutputFormat("MP4"));
  ChooseFormat(vars, *FindOutputFormat("AVI"));
  EXPECT_EQ(vars.OutputMP4Preset, 7);
  EXPECT_EQ(ActivePresetText(vars), "Video: MPEG4 (DivX, XviD), 2500 kbps, Original; Audio: MP3, 256 kbps");

  ChooseFormat(vars, *FindOutputFormat("iPod"));
  EXPECT_EQ(vars.OutputVideoFormat, 0);  // the video choice stays AVI
  EXPECT_STREQ(ActiveFormat(vars)->Label, "[iPod]");
  // This is the 8 stored before any choice was made; choosing the format did not reset it.
  EXPECT_EQ(ActivePresetIndex(vars), 8);
  EXPECT_EQ(ActivePresetText(vars), "iPod Nano Standard Quality (H264, 24 fps, 320x240, 1000 kbps; AAC - 128 kbps)");

  vars.OutputFormatClass = fcVideo;
  // Switching the class back without ChooseFormat brings AVI back, because the video format field
  // kept 0.
  EXPECT_STREQ(ActiveFormat(vars)->Key, "AVI");
}

TEST(ActivePreset, StoredIndexOutsideTheListShowsNoText) {
  TGlobalVars vars;
  ChooseFormat(vars, *FindOutputFormat("FLAC"));
  vars.OutputFLACPreset = 9;
  // The stored index is reported even though FLAC's list ends at 8; only the text lookup rejects
  // it.
  EXPECT_EQ(ActivePresetIndex(vars), 9);
  EXPECT_EQ(ActivePresetText(vars), "");
  vars.OutputFormatClass = 5;
  // Class 5 has no formats, so there is no active format and the index falls back to -1.
  EXPECT_EQ(ActiveFormat(vars), nullptr);
  EXPECT_EQ(ActivePresetIndex(vars), -1);
}
