// The plug-in binding: loading by the loading rule with its failure texts,
// the not-loaded error, the code tables and the record's text fields.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "dvd/CodeNames.h"
#include "dvd/DvdPlugin.h"
#include "dvd/SampleManifest.h"
#include "dvd/TitleChoices.h"
#include "dvd/TitleText.h"
#include "media/FFLog.h"

namespace {

// Each fixture variant is a prebuilt dvddec.so in its own folder under the build's test-plugins
// directory.
std::string FixtureFolder(const std::string& variant) { return VANTORA_BIN_DIR "test-plugins/" + variant; }

// The fixture library of a variant if it is still mapped into the process.
void* Mapped(const std::string& variant) {
  // RTLD_NOLOAD returns a handle only for a library already in the process, and that handle holds
  // a reference the caller has to drop with dlclose.
  return dlopen((FixtureFolder(variant) + "/dvddec.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
}

template <class TFunction>
TFunction FixtureFunction(void* handle, const char* name) {
  return reinterpret_cast<TFunction>(dlsym(handle, name));
}

}  // namespace

// Each folder form gives the path the loader tried: no doubled slash after a trailing one, and the
// bare file name for an empty folder.
TEST(DvdBinding, MissingLibraryNamesTheFullPathAndTheSystemText) {
  // A folder without the file falls back to the bare name, which the system
  // resolves to a plug-in already in the process when another test loaded one.
  void* already = dlopen(kDvdPluginFileName, RTLD_NOW | RTLD_NOLOAD);
  struct TCase {
    std::string folder;
    std::string fullPath;
  };
  const TCase cases[] = {
      {"/nonexistent/vantora", "/nonexistent/vantora/dvddec.so"},
      {"/nonexistent/vantora/", "/nonexistent/vantora/dvddec.so"},
      {"", "dvddec.so"},
  };
  for (const TCase& c : cases) {
    TDvdPlugin plugin;
    // With a plug-in already in the process each folder falls back to it and loads, so the failure
    // texts cannot be checked.
    if (already) {
      EXPECT_TRUE(plugin.Load(c.folder, kDvdPluginInit)) << plugin.LastError();
      continue;
    }
    EXPECT_FALSE(plugin.Load(c.folder, kDvdPluginInit));
    EXPECT_FALSE(plugin.IsLoaded());
    const std::string expected = "Load library " + c.fullPath + " error: ";
    EXPECT_EQ(plugin.LastError().substr(0, expected.size()), expected) << plugin.LastError();
    // dlerror's own text follows, not a number.
    EXPECT_NE(plugin.LastError().find("cannot open shared object file"), std::string::npos) << plugin.LastError();
  }
  // Drops the reference the RTLD_NOLOAD probe took.
  if (already) dlclose(already);
}

TEST(DvdBinding, LibraryWithoutLibVersionFailsAndIsReleased) {
  TDvdPlugin plugin;
  // This fixture lacks DVDGetLibVersion: the error names the symbol and the file, the library is
  // unmapped again, and later calls throw as they do for an unloaded plug-in.
  EXPECT_FALSE(plugin.Load(FixtureFolder("no-libversion"), kDvdPluginInit));
  EXPECT_FALSE(plugin.IsLoaded());
  const std::string expected = "Load function DVDGetLibVersion@dvddec.so error: ";
  EXPECT_EQ(plugin.LastError().substr(0, expected.size()), expected) << plugin.LastError();
  EXPECT_NE(plugin.LastError().find("undefined symbol"), std::string::npos) << plugin.LastError();
  EXPECT_EQ(Mapped("no-libversion"), nullptr) << "the library stays mapped";
  EXPECT_THROW(plugin.EnumTitles("/"), TDvdPluginError);
}

TEST(DvdBinding, RefusedInitialisationReleasesTheLibrary) {
  TDvdPlugin plugin;
  // This fixture's initialisation refuses; the error names DVDInitialize and the library is not
  // left mapped.
  EXPECT_FALSE(plugin.Load(FixtureFolder("refuse"), kDvdPluginInit));
  EXPECT_FALSE(plugin.IsLoaded());
  EXPECT_NE(plugin.LastError().find("DVDInitialize"), std::string::npos) << plugin.LastError();
  EXPECT_EQ(Mapped("refuse"), nullptr);
}

TEST(DvdBinding, SecondLoadReturnsTrueWithoutTouchingTheLibrary) {
  TDvdPlugin plugin;
  ASSERT_TRUE(plugin.Load(FixtureFolder("good"), kDvdPluginInit)) << plugin.LastError();
  void* handle = Mapped("good");
  ASSERT_NE(handle, nullptr);
  // A counter exported by the fixture that counts how often it was initialised.
  auto initializations = FixtureFunction<int32_t (*)()>(handle, "FixtureInitializations");
  EXPECT_EQ(initializations(), 1);

  // Another folder, even a broken one, is not looked at once loaded.
  EXPECT_TRUE(plugin.Load(FixtureFolder("no-libversion"), "other"));
  EXPECT_TRUE(plugin.Load(FixtureFolder("good"), kDvdPluginInit));
  EXPECT_EQ(initializations(), 1);
  EXPECT_EQ(Mapped("no-libversion"), nullptr);
  EXPECT_TRUE(plugin.LastError().empty());
  // 7 is the title count the good fixture reports.
  EXPECT_EQ(plugin.EnumTitles("/anything"), 7);
  // Drops the reference Mapped took.
  dlclose(handle);
}

TEST(DvdBinding, PluginMessagesReachTheLoggerAtMappedLevels) {
  std::vector<std::pair<TLogLevel, std::string>> received;
  TFFLogger logger;
  logger.SetLogLevel(llDebug);
  // Collects every message the logger passes on, together with its level.
  logger.OnLog = [&](void*, uint32_t, TLogLevel level, const std::string& message) {
    received.emplace_back(level, message);
  };

  TDvdPlugin plugin;
  ASSERT_TRUE(plugin.Load(FixtureFolder("good"), kDvdPluginInit)) << plugin.LastError();
  void* handle = Mapped("good");
  ASSERT_NE(handle, nullptr);
  auto log = FixtureFunction<int32_t (*)(int32_t, const char*)>(handle, "FixtureLog");
  ASSERT_EQ(log(0, "broken IFO\n"), 1);
  log(1, "slow read");
  log(2, "Encrypted DVD support unavailable.");
  log(3, "sector 17");
  log(9, "beyond the table");
  dlclose(handle);

  // Levels 0 to 3 map to error, warning, info and debug, any other level maps to debug, and a
  // trailing newline is dropped.
  const std::vector<std::pair<TLogLevel, std::string>> expected = {
      {llError, "broken IFO"},
      {llWarning, "slow read"},
      {llInfo, "Encrypted DVD support unavailable."},
      {llDebug, "sector 17"},
      {llDebug, "beyond the table"},
  };
  EXPECT_EQ(received, expected);
}

// Both calls must throw the not-loaded error before writing anything, so byte 100 of the record
// keeps its 0x5A fill.
TEST(DvdBinding, TitlesAskedForWhileNotLoadedRaiseTheError) {
  TDvdPlugin plugin;
  TTitleRecord record;
  std::memset(&record, 0x5A, sizeof record);
  // Unary plus turns each lambda into a plain function pointer, so the list has one element type.
  for (auto call : {+[](TDvdPlugin& p, TTitleRecord&) { p.EnumTitles("/"); },
                    +[](TDvdPlugin& p, TTitleRecord& r) { p.GetTitle(0, r); }}) {
    try {
      call(plugin, record);
      ADD_FAILURE() << "no error raised";
    } catch (const TDvdPluginError& error) {
      EXPECT_STREQ(error.what(), "DVD plug-in library is not loaded.");
    }
  }
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&record)[100], 0x5A) << "the record was touched";
}

TEST(DvdBinding, GetTitleZeroFillsTheRecordEvenWhenThePluginFails) {
  // Uses the process-wide plug-in from this build rather than a fixture.
  ASSERT_TRUE(LoadDvdPlugin(kPluginFolder, kDvdPluginInit)) << DvdPluginLastError();
  EXPECT_TRUE(IsDvdPluginLoaded());
  const TJson& disc = SampleDisc("pal_ntsc");
  ASSERT_EQ(EnumTitles(SampleSources(disc)[0]), static_cast<int>(disc["titles"].size()));

  TTitleRecord record;
  std::memset(&record, 0x5A, sizeof record);
  // An index equal to the title count is one past the last title: the call fails, yet the 0x5A
  // fill must be gone and every byte be zero.
  EXPECT_FALSE(GetTitle(static_cast<int>(disc["titles"].size()), record));
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  EXPECT_EQ(std::count(bytes, bytes + sizeof record, 0), static_cast<long>(sizeof record));
}

TEST(DvdCodes, NamesFollowTheTablesAndEverythingElseIsUnknown) {
  // Codec codes 1 to 7 have names, while 0, 8 and negatives give Unknown.
  const std::vector<std::pair<int, std::string>> codecs = {
      {1, "MPEG-1"}, {2, "MPEG-2"}, {3, "MPA"},     {4, "AC3"},     {5, "DTS"},
      {6, "LPCM"},   {7, "SUB"},    {0, "Unknown"}, {8, "Unknown"}, {-1, "Unknown"}};
  for (const auto& [code, name] : codecs) EXPECT_EQ(CodecName(code), name) << code;
  // Picture code 0 is PAL and 4:3, 1 is NTSC and 16:9, and anything else is Unknown for both.
  const std::vector<std::tuple<int, std::string, std::string>> pictures = {
      {0, "PAL", "TV(4:3)"}, {1, "NTSC", "HDTV(16:9)"}, {2, "Unknown", "Unknown"}, {-1, "Unknown", "Unknown"}};
  for (const auto& [code, norm, aspect] : pictures) {
    EXPECT_EQ(NormName(code), norm) << code;
    EXPECT_EQ(AspectName(code), aspect) << code;
  }
}

TEST(DvdCodes, FullLanguageNameWithoutZeroGivesAllSixtyFourCharacters) {
  TTitleRecord record{};
  record.AudioCount = 1;
  record.Audio[0].ID = 0x80;
  std::memcpy(record.Audio[0].LangCode, "enxx", 4);  // full code field too
  // A 64-byte name with no zero must be read as exactly its field.
  std::memset(record.Audio[0].LangName, 'x', sizeof record.Audio[0].LangName);
  record.Audio[1].Type = 0x41414141;  // the bytes right after must not leak in

  const std::string name(64, 'x');
  // lines[3] is the first audio line, and a zero type prints as Unknown.
  const auto lines = TitleReportLines(0, record);
  EXPECT_EQ(lines[3], "    Audio #0 Type[Unknown], ID[0x80], SampleRate[0], Channels[0], Language[enxx, " + name + "]");

  TTitleCatalogue catalogue;
  TTitleChoicesModel choices(catalogue);
  // LoadRecords gives a false value on success.
  ASSERT_FALSE(catalogue.LoadRecords("/dev/sr0", {record}));
  // The audio choice lists the full name with the id in brackets, while the catalogue row shows
  // only the id and the code.
  EXPECT_EQ(choices.Controls().Audio.Items[0], name + "[0x80]");
  EXPECT_EQ(catalogue.Rows()[0].SubItems[tcAudio], "ID[0x80], enxx");
}
