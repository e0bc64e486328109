// The title catalogue: loading (rows, report, failures), the tick commands and
// the start-button rule, with hand-made records and with the sample discs.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "dvd/DvdPlugin.h"
#include "dvd/SampleManifest.h"
#include "dvd/TitleCatalogue.h"
#include "dvd/TitleRecords.h"
#include "dvd/TitleText.h"

namespace {

using TRecords = std::vector<std::optional<TTitleRecord>>;

class TitleCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log callbacks make the fixture's log hold exactly the report of the latest load: each
    // load clears it through OnClearLog before writing. The test with 100 chapters relies on this,
    // because its count of chapter lines drops to 0 after the second load.
    catalogue.OnLog = [this](const std::string& line) { log.push_back(line); };
    catalogue.OnClearLog = [this] { log.clear(); };
    // The flag is read each time the catalogue asks, so a test can load while idle and then set
    // converting to true to see every later action refused.
    catalogue.IsConverting = [this] { return converting; };
  }

  // Captions and Ticks take a snapshot of the rows in display order, one entry per row, invalid
  // rows included, so they can be compared as whole vectors.
  std::vector<std::string> Captions() const {
    std::vector<std::string> captions;
    for (const TTitleRow& row : catalogue.Rows()) captions.push_back(row.Caption);
    return captions;
  }
  std::vector<bool> Ticks() const {
    std::vector<bool> ticks;
    for (const TTitleRow& row : catalogue.Rows()) ticks.push_back(row.Ticked);
    return ticks;
  }

  TTitleCatalogue catalogue;
  std::vector<std::string> log;
  bool converting = false;
};

// Only whole lines count as a match; a line that merely contains the text is not found.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

// The record maker's defaults supply the video line (MPEG-2, 720x576, PAL, 4:3), 48000 Hz, and 2
// channels for the German track, whose rate and channels are not given. The report prints every
// length with two decimals.
TEST_F(TitleCatalogueTest, ReportAndRowOfOneTitleReadExactlyAsWritten) {
  const TTitleRecord record = TRecordMaker()
                                  .Length(3725.9)
                                  .Chapters(2, 1862.95)
                                  .Audio(4, 0x80, "en", "English", 48000, 6)
                                  .Audio(3, 0xC1, "de", "German")
                                  .Subtitle(0x20, "fr", "French");
  // A returned notice counts as false when there is nothing to tell the user, so ASSERT_FALSE
  // checks that the load succeeded.
  ASSERT_FALSE(catalogue.LoadRecords("/media/MOVIE/", {record}));

  // The expected lines must match the report byte for byte, spelling included, and must come in
  // this order: a header, then per title its video, audio, subtitle and chapter sections, then
  // IsValid.
  const std::vector<std::string> expected = {
      "There are 1 title(s) in /media/MOVIE/",
      "Title #1 Length: 3725.90",
      "  Video Type[MPEG-2], ID[0xE0], Frame Size[720x576], Norm[PAL], Aspect[TV(4:3)]",
      "  AduioCount: 2",
      "    Audio #0 Type[AC3], ID[0x80], SampleRate[48000], Channels[6], Language[en, English]",
      "    Audio #1 Type[MPA], ID[0xC1], SampleRate[48000], Channels[2], Language[de, German]",
      "  SubtitleCount: 1",
      "    Subtitle #0 Type[SUB], ID[0x20], Language[fr, French]",
      "  ChapterCount: 2",
      "    Chapter #1 Length: 1862.95",
      "    Chapter #2 Length: 1862.95",
      "  IsValid: True",
  };
  EXPECT_EQ(log, expected);

  const TTitleRow& row = catalogue.Rows()[0];
  EXPECT_EQ(row.Caption, "Title_01");
  // The columns are length, chapter count, first chapter "1", last chapter (the chapter count),
  // first audio, first subtitle and deinterlace. 3725.9 s truncates to 3725 s, which is 1 h 2 min
  // 5 s, so the length column reads "01:02:05".
  EXPECT_EQ(row.SubItems, (std::vector<std::string>{"01:02:05", "2", "1", "2", "ID[0x80], en", "ID[0x20], fr", "No"}));
  EXPECT_EQ(catalogue.SourcePath(), "/media/MOVIE/");
  ASSERT_NE(row.Entry, nullptr);
  const TTitleChoices& choices = row.Entry->Choices;
  // TitleIndex is zero-based. ToIndex starts at the chapter count, one past the last zero-based
  // chapter. Audio and subtitle default to the first stream's ID. AudioChannels is 2 even though
  // the chosen stream has 6 channels.
  EXPECT_EQ(std::vector<int>({choices.TitleIndex, choices.FromIndex, choices.ToIndex, choices.AudioID,
                              choices.SubtitleID, choices.AudioChannels, choices.Deinterlace}),
            std::vector<int>({0, 0, 2, 0x80, 0x20, 2, 0}));
  // After a load the first row is selected and every BeginUpdate has been matched by an EndUpdate.
  EXPECT_EQ(catalogue.Selected(), 0);
  EXPECT_EQ(catalogue.UpdateDepth(), 0);
}

// std::nullopt stands for a title that could not be read. The failure line uses its zero-based
// index (#1), while its caption is one-based (#2). The row has no columns and no entry, and the
// next title keeps its position as TitleIndex 2.
TEST_F(TitleCatalogueTest, UnreadableTitleGivesAnInvalidRowAndLoadingGoesOn) {
  ASSERT_FALSE(catalogue.LoadRecords("/dev/sr0", {TRecordMaker(), std::nullopt, TRecordMaker().Length(7)}));
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Title_01", "Title #2 is invalid", "Title_03"}));
  EXPECT_TRUE(Contains(log, "Calling DVDGetTitle(#1) failed."));
  EXPECT_TRUE(Contains(log, "Title #3 Length: 7.00"));
  const TTitleRow& invalid = catalogue.Rows()[1];
  EXPECT_TRUE(invalid.SubItems.empty());
  EXPECT_EQ(invalid.Entry, nullptr);
  EXPECT_EQ(catalogue.Rows()[2].Entry->Choices.TitleIndex, 2);
}

// The seconds are truncated, not rounded: 5400.9 gives 5400, which is exactly 01:30:00. A negative
// length shows as zero, and the hours are not capped at two digits (360000 / 3600 = 100).
TEST_F(TitleCatalogueTest, LengthColumnTruncatesToWholeSeconds) {
  const std::vector<std::pair<double, std::string>> cases = {
      {3725.9, "01:02:05"}, {5400.2, "01:30:00"}, {5400.9, "01:30:00"}, {59.999, "00:00:59"},
      {0, "00:00:00"},      {-3, "00:00:00"},     {360000, "100:00:00"}};
  for (const auto& [seconds, text] : cases) {
    ASSERT_FALSE(catalogue.LoadRecords("/dev/sr0", {TRecordMaker().Length(seconds)}));
    EXPECT_EQ(catalogue.Rows()[0].SubItems[tcLength], text) << seconds;
  }
}

// A chapter line starts with four spaces and "Chapter #". With 99 chapters each one gets a line
// (the maker's default is 10 s per chapter); at 100 the count is still printed but the per-chapter
// lines are left out.
TEST_F(TitleCatalogueTest, ChapterLinesOnlyBelowAHundredChapters) {
  const auto chapterLines = [&] {
    return std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("    Chapter #", 0) == 0; });
  };
  ASSERT_FALSE(catalogue.LoadRecords("/dev/sr0", {TRecordMaker().Chapters(99)}));
  EXPECT_EQ(chapterLines(), 99);
  EXPECT_TRUE(Contains(log, "    Chapter #99 Length: 10.00"));
  ASSERT_FALSE(catalogue.LoadRecords("/dev/sr0", {TRecordMaker().Chapters(100)}));
  EXPECT_EQ(chapterLines(), 0);
  EXPECT_TRUE(Contains(log, "  ChapterCount: 100"));
}

// Counts larger than the record's arrays are clamped before they are reported or shown: audio 9
// becomes 8, subtitles 40 becomes 32, chapters 150 becomes 100.
TEST_F(TitleCatalogueTest, CountsBeyondTheArraysAreLimited) {
  TTitleRecord record = TRecordMaker();
  record.AudioCount = 9;
  record.SubtitleCount = 40;
  record.ChapterCount = 150;
  ASSERT_FALSE(catalogue.LoadRecords("/dev/sr0", {record}));
  EXPECT_TRUE(Contains(log, "  AduioCount: 8"));
  EXPECT_TRUE(Contains(log, "  SubtitleCount: 32"));
  EXPECT_TRUE(Contains(log, "  ChapterCount: 100"));
  EXPECT_EQ(catalogue.Rows()[0].SubItems[tcChapters], "100");
}

// An empty title list only returns an information notice. The old path, rows, ticks and log all
// stay as they were, so a failed load does not even clear the log.
TEST_F(TitleCatalogueTest, NoTitlesChangesNothing) {
  ASSERT_FALSE(catalogue.LoadRecords("/first", {TRecordMaker(), TRecordMaker()}));
  catalogue.ChooseWholeDisc();
  const std::vector<std::string> logBefore = log;

  const TUserNotice notice = catalogue.LoadRecords("/second", {});
  EXPECT_EQ(notice.Kind, nkInformation);
  EXPECT_EQ(notice.Caption, "Message");
  EXPECT_EQ(notice.Text, "No DVD title(s) found. Maybe not a valid DVD.");
  EXPECT_EQ(catalogue.SourcePath(), "/first");
  EXPECT_EQ(Captions().size(), 2u);
  EXPECT_EQ(Ticks(), (std::vector<bool>{true, true}));
  EXPECT_EQ(log, logBefore);
}

// The selection is set before converting starts, so the two check commands would change ticks if
// they were not refused. Nothing is ticked after the load, and that is why the ticks stay false
// and Start stays disabled.
TEST_F(TitleCatalogueTest, EveryActionIsRefusedWhileConverting) {
  ASSERT_FALSE(catalogue.LoadRecords("/first", {TRecordMaker(), TRecordMaker().Length(90)}));
  catalogue.Select(1);
  converting = true;
  const std::vector<std::function<TUserNotice()>> actions = {
      [&] { return catalogue.LoadRecords("/second", {TRecordMaker()}); },
      [&] { return catalogue.LoadSource(SampleSources(SampleDisc("pal_ntsc"))[0]); },
      [&] { return catalogue.ChooseWholeDisc(); },
      [&] { return catalogue.ChooseMainMovie(); },
      [&] { return catalogue.CheckThisTitleOnly(); },
      [&] { return catalogue.CheckAllExceptThisTitle(); },
      [&] { return catalogue.SetTicked(0, true); },
  };
  for (const auto& action : actions) {
    const TUserNotice notice = action();
    EXPECT_EQ(notice.Kind, nkInformation);
    EXPECT_EQ(notice.Caption, "");  // the application title
    EXPECT_EQ(notice.Text, "Please stop converting first.");
  }
  EXPECT_EQ(catalogue.SourcePath(), "/first");
  EXPECT_EQ(Ticks(), (std::vector<bool>{false, false}));
  EXPECT_FALSE(catalogue.StartEnabled());
}

// Lengths are compared as displayed, in whole seconds. On a tie the upper row wins, invalid rows
// are never picked, and if every row is invalid nothing is ticked. Whole disc is chosen first, so
// each case also shows that main movie unticks all the other rows.
TEST_F(TitleCatalogueTest, MainMovieTicksTheLongestAsDisplayedTopmostFirst) {
  struct TCase {
    TRecords records;
    std::vector<bool> ticks;
  };
  const TCase cases[] = {
      // Equal as displayed (01:30:00): the upper one wins.
      {{TRecordMaker().Length(5400.2), TRecordMaker().Length(5400.9)}, {true, false}},
      {{TRecordMaker().Length(10), std::nullopt, TRecordMaker().Length(11)}, {false, false, true}},
      {{TRecordMaker().Length(20), TRecordMaker().Length(20), TRecordMaker().Length(19.9)}, {true, false, false}},
      {{std::nullopt, std::nullopt}, {false, false}},
  };
  for (const TCase& c : cases) {
    ASSERT_FALSE(catalogue.LoadRecords("/dev/sr0", c.records));
    catalogue.ChooseWholeDisc();
    EXPECT_FALSE(catalogue.ChooseMainMovie());
    EXPECT_EQ(Ticks(), c.ticks);
    EXPECT_FALSE(catalogue.MainMovieEnabled());
    EXPECT_TRUE(catalogue.WholeDiscEnabled());
  }
}

TEST_F(TitleCatalogueTest, TickCommandsAndTheStartButton) {
  int changes = 0;
  // OnChange is counted so the test can check that a single SetTicked reports exactly one change.
  catalogue.OnChange = [&] { ++changes; };
  EXPECT_FALSE(catalogue.StartEnabled());
  ASSERT_FALSE(catalogue.LoadRecords("/dev/sr0", {TRecordMaker(), std::nullopt, TRecordMaker()}));
  EXPECT_GT(changes, 0);
  EXPECT_FALSE(catalogue.StartEnabled());

  catalogue.ChooseWholeDisc();
  // Whole disc ticks invalid rows as well, and then its own command turns off while main movie
  // turns on.
  EXPECT_EQ(Ticks(), (std::vector<bool>{true, true, true}));  // invalid rows too
  EXPECT_FALSE(catalogue.WholeDiscEnabled());
  EXPECT_TRUE(catalogue.MainMovieEnabled());
  EXPECT_TRUE(catalogue.StartEnabled());

  catalogue.Select(1);
  // Row 1 is the invalid title: the check commands go by the selected row, whether or not it has
  // an entry.
  catalogue.CheckThisTitleOnly();
  EXPECT_EQ(Ticks(), (std::vector<bool>{false, true, false}));
  catalogue.CheckAllExceptThisTitle();
  EXPECT_EQ(Ticks(), (std::vector<bool>{true, false, true}));

  catalogue.SetTicked(0, false);
  catalogue.SetTicked(2, false);
  // With only the invalid row 1 ticked, Start becomes enabled: any ticked row is enough, valid or
  // not.
  EXPECT_FALSE(catalogue.StartEnabled());
  const int before = changes;
  catalogue.SetTicked(1, true);
  EXPECT_TRUE(catalogue.StartEnabled());
  EXPECT_EQ(changes, before + 1);

  // Without a selection the two check commands leave the ticks alone.
  catalogue.Select(-1);
  catalogue.CheckThisTitleOnly();
  catalogue.CheckAllExceptThisTitle();
  EXPECT_EQ(Ticks(), (std::vector<bool>{false, true, false}));
}

// Loading through a plugin object that was never loaded gives an error notice and leaves the new
// catalogue empty, without a source path.
TEST_F(TitleCatalogueTest, PluginNotLoadedIsAnErrorAndChangesNothing) {
  TDvdPlugin unloaded;
  TTitleCatalogue fresh(&unloaded);
  const TUserNotice notice = fresh.LoadSource("/dev/sr0");
  EXPECT_EQ(notice.Kind, nkError);
  EXPECT_EQ(notice.Text, "DVD plug-in library is not loaded.");
  EXPECT_TRUE(fresh.Rows().empty());
  EXPECT_EQ(fresh.SourcePath(), "");
}

TEST_F(TitleCatalogueTest, SampleDiscsLoadAsTheirManifestSays) {
  // Unlike the hand-made records, the sample discs are read through the real plugin, so it must be
  // loaded first.
  ASSERT_TRUE(LoadDvdPlugin(kPluginFolder, kDvdPluginInit)) << DvdPluginLastError();
  for (const TJson& disc : SampleManifest()["discs"].Items) {
    const TJson& titles = disc["titles"];
    // A disc may be reachable through several source addresses, and each one must give the same
    // rows.
    for (const std::string& source : SampleSources(disc)) {
      SCOPED_TRACE(source);
      ASSERT_FALSE(catalogue.LoadSource(source));
      EXPECT_EQ(catalogue.SourcePath(), source);
      ASSERT_EQ(catalogue.Rows().size(), titles.size());
      EXPECT_EQ(log.at(0), "There are " + std::to_string(titles.size()) + " title(s) in " + source);
      for (std::size_t i = 0; i < titles.size(); ++i) {
        const TJson& title = titles[i];
        const TTitleRow& row = catalogue.Rows()[i];
        EXPECT_EQ(row.Caption, TitleCaption(static_cast<int>(i) + 1));
        ASSERT_EQ(row.SubItems.size(), static_cast<std::size_t>(tcColumnCount)) << row.Caption;
        const std::string chapters = std::to_string(title["chapters"].size());
        const TJson& audio = title["audio"];
        const TJson& subtitles = title["subtitles"];
        // The expected row is built with the same text helpers the catalogue uses; a disc without
        // audio or subtitle streams shows "N/A" in that column.
        const std::vector<std::string> expected = {
            LengthText(title["length"].num()),
            chapters,
            "1",
            chapters,
            audio.size() ? StreamColumnText(audio[0]["stream_id"].integer(), audio[0]["language"].str()) : "N/A",
            subtitles.size() ? StreamColumnText(subtitles[0]["stream_id"].integer(), subtitles[0]["language"].str())
                             : "N/A",
            "No"};
        EXPECT_EQ(row.SubItems, expected) << row.Caption;
      }

      // The longest title of the disc is its main movie.
      std::size_t longest = 0;
      // Lengths are truncated to int and compared with a strict greater-than, so the first of
      // equally long titles stays chosen, the same tie rule as ChooseMainMovie.
      for (std::size_t i = 1; i < titles.size(); ++i)
        if (static_cast<int>(titles[i]["length"].num()) > static_cast<int>(titles[longest]["length"].num()))
          longest = i;
      catalogue.ChooseMainMovie();
      for (std::size_t i = 0; i < titles.size(); ++i) EXPECT_EQ(catalogue.Rows()[i].Ticked, i == longest);
    }
  }
}
