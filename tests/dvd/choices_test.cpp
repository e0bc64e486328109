// Title choices: the per-title controls, the store handlers with their
// guards and the arrow coupling, and the source addresses they give.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "dvd/SourceAddress.h"
#include "dvd/TitleChoices.h"
#include "dvd/TitleRecords.h"

namespace {

// The choices model is bound to the catalogue, which is declared above it and so is constructed
// first. Only one test connects the converting flag to the catalogue.
class TitleChoicesTest : public ::testing::Test {
 protected:
  void Load(const std::vector<std::optional<TTitleRecord>>& records, const std::string& path = "D:\\") {
    ASSERT_FALSE(catalogue.LoadRecords(path, records));
  }
  const TTitleRow& Row(int index) const { return catalogue.Rows()[index]; }
  std::string Selected() const { return BuildSelectedSource(catalogue).value_or("<none>"); }

  TTitleCatalogue catalogue;
  TTitleChoicesModel choices{catalogue};
  bool converting = false;
};

// Title 1 of the disc in the examples: 28 chapters, audio 128, subtitle 32.
TTitleRecord Feature() {
  return TRecordMaker()
      .Chapters(28)
      .Audio(4, 128, "en", "English")
      .Audio(3, 0xC0, "de", "German")
      .Subtitle(32, "en", "English")
      .Subtitle(33, "de", "German");
}

}  // namespace

// Title and FromChapter are the stored zero-based indexes plus one. An untouched ToIndex equals
// the chapter count (28), so the address asks for chapter 29 while the column and the arrow both
// show 28.
TEST_F(TitleChoicesTest, UntouchedTitleSendsOnePastTheLastChapter) {
  Load({Feature()});
  EXPECT_EQ(Selected(),
            "opendvd:D:\\|Title=1,FromChapter=1,ToChapter=29,AudioID=128,SubtitleID=32,AudioChannels=2,Deinterlace=0");
  EXPECT_EQ(Row(0).SubItems[tcTo], "28");

  const TTitleControls& controls = choices.Controls();
  EXPECT_TRUE(controls.Enabled);
  EXPECT_EQ(controls.To.Position, 28);  // the arrow keeps within its maximum
  EXPECT_EQ(controls.To.Max, 28);
  EXPECT_EQ(controls.From.Position, 1);
  EXPECT_EQ(controls.From.Min, 1);
  // Audio items are labelled with the language name and the ID in hex, and "Disable" is always
  // appended as the last item.
  EXPECT_EQ(controls.Audio.Items, (std::vector<std::string>{"English[0x80]", "German[0xC0]", "Disable"}));
  EXPECT_EQ(controls.Audio.ItemIndex, 0);
  EXPECT_EQ(controls.Subtitle.Items, (std::vector<std::string>{"English[0x20]", "German[0x21]", "Disable"}));
  EXPECT_FALSE(controls.Deinterlace);
}

TEST_F(TitleChoicesTest, StoredChoicesShapeTheAddressAndTheColumns) {
  Load({Feature()});
  // Clicking To down from 28 stores position 27 as index 26, and the address adds one again to
  // give 27. A ticked deinterlace box becomes -1 in the address and "Yes" in its column.
  EXPECT_FALSE(choices.ClickTo(-1));
  EXPECT_FALSE(choices.SetDeinterlace(true));
  EXPECT_EQ(Selected(),
            "opendvd:D:\\|Title=1,FromChapter=1,ToChapter=27,AudioID=128,SubtitleID=32,AudioChannels=2,Deinterlace=-1");
  EXPECT_EQ(Row(0).SubItems[tcTo], "27");
  EXPECT_EQ(Row(0).SubItems[tcDeinterlace], "Yes");

  // Choosing "Disable" stores audio ID 0. Subtitle item 1 is ID 0x21 (33), and audio item 1 is
  // 0xC0, which the address writes in decimal as 192.
  choices.ChooseAudio(2);  // "Disable"
  choices.ChooseSubtitle(1);
  EXPECT_EQ(Row(0).Entry->Choices.AudioID, 0);
  EXPECT_EQ(Row(0).SubItems[tcAudio], "Disable");
  EXPECT_EQ(Row(0).Entry->Choices.SubtitleID, 33);
  EXPECT_EQ(Row(0).SubItems[tcSubtitle], "ID[0x21], de");
  choices.ChooseAudio(1);
  EXPECT_EQ(Row(0).SubItems[tcAudio], "ID[0xC0], de");
  choices.SetDeinterlace(false);
  EXPECT_EQ(Selected(),
            "opendvd:D:\\|Title=1,FromChapter=1,ToChapter=27,AudioID=192,SubtitleID=33,AudioChannels=2,Deinterlace=0");
}

// Each arrow position is one more than its stored index: position 6 is stored as index 5.
TEST_F(TitleChoicesTest, ArrowsTakeEachOtherAlong) {
  Load({Feature()});
  choices.MoveTo(5);
  choices.MoveFrom(5);
  // From up past To: To follows.
  choices.ClickFrom(+1);
  EXPECT_EQ(choices.Controls().To.Position, 6);
  EXPECT_EQ(Row(0).SubItems[tcFrom], "6");
  EXPECT_EQ(Row(0).SubItems[tcTo], "6");
  EXPECT_EQ(Row(0).Entry->Choices.FromIndex, 5);
  EXPECT_EQ(Row(0).Entry->Choices.ToIndex, 5);
  // To down below From: From follows.
  choices.ClickTo(-1);
  EXPECT_EQ(choices.Controls().From.Position, 5);
  EXPECT_EQ(Row(0).Entry->Choices.FromIndex, 4);
  // From down and To up move freely, within the limits.
  choices.ClickFrom(-1);
  // MoveTo(40) is clamped to the maximum of 28, which is stored as index 27 and sent as
  // ToChapter=28.
  choices.MoveTo(40);
  EXPECT_EQ(choices.Controls().From.Position, 4);
  EXPECT_EQ(choices.Controls().To.Position, 28);
  EXPECT_EQ(Selected(),
            "opendvd:D:\\|Title=1,FromChapter=4,ToChapter=28,AudioID=128,SubtitleID=32,AudioChannels=2,Deinterlace=0");
}

// Choices live in each row's entry, and selecting another row reloads the controls from that row's
// stored values.
TEST_F(TitleChoicesTest, ChoicesStayWithTheirRow) {
  Load({Feature(), Feature()});
  choices.SetDeinterlace(true);
  choices.MoveFrom(3);
  catalogue.Select(1);
  EXPECT_FALSE(choices.Controls().Deinterlace);
  EXPECT_EQ(choices.Controls().From.Position, 1);
  catalogue.Select(0);
  EXPECT_TRUE(choices.Controls().Deinterlace);
  EXPECT_EQ(choices.Controls().From.Position, 3);
}

// Between BeginUpdate and EndUpdate the handlers return without storing anything, and the row's
// columns keep their old text.
TEST_F(TitleChoicesTest, HandlersStoreNothingWhileTheProgramUpdatesOrWithoutAnEntry) {
  Load({Feature(), std::nullopt});
  catalogue.BeginUpdate();
  choices.ChooseAudio(2);
  choices.SetDeinterlace(true);
  choices.MoveTo(3);
  catalogue.EndUpdate();
  EXPECT_EQ(Row(0).Entry->Choices.AudioID, 128);
  EXPECT_EQ(Row(0).Entry->Choices.Deinterlace, 0);
  EXPECT_EQ(Row(0).Entry->Choices.ToIndex, 28);
  EXPECT_EQ(Row(0).SubItems[tcAudio], "ID[0x80], en");

  // A row without an entry disables the controls, empties the lists and gives no address; with no
  // selection the result is the same.
  catalogue.Select(1);  // the invalid title
  EXPECT_FALSE(choices.Controls().Enabled);
  EXPECT_TRUE(choices.Controls().Audio.Items.empty());
  choices.SetDeinterlace(true);
  EXPECT_EQ(BuildSelectedSource(catalogue), std::nullopt);
  catalogue.Select(-1);
  EXPECT_FALSE(choices.Controls().Enabled);
  EXPECT_EQ(BuildSelectedSource(catalogue), std::nullopt);
}

TEST_F(TitleChoicesTest, RefusedWhileConvertingAndTheControlsGoBack) {
  Load({Feature()});
  catalogue.IsConverting = [this] { return converting; };
  converting = true;
  // A braced list evaluates its elements left to right, so the refused handlers run in the order
  // written.
  for (const TUserNotice& notice : {choices.ChooseAudio(2), choices.MoveTo(3), choices.MoveFrom(2),
                                    choices.ChooseSubtitle(2), choices.SetDeinterlace(true)})
    EXPECT_EQ(notice.Text, "Please stop converting first.");
  // Once a handler is refused, the stored value and the controls both return to what the row held
  // before.
  EXPECT_EQ(Row(0).Entry->Choices.AudioID, 128);
  EXPECT_EQ(choices.Controls().To.Position, 28);
  EXPECT_EQ(choices.Controls().Audio.ItemIndex, 0);
  EXPECT_EQ(Row(0).SubItems[tcTo], "28");
}

// With no subtitle or audio streams, each box offers only "N/A" and its ID stays 0. Three chapters
// give ToChapter=4.
TEST_F(TitleChoicesTest, BoxesWithoutEntriesOfferOnlyNA) {
  Load({TRecordMaker().Chapters(3)});
  EXPECT_EQ(choices.Controls().Subtitle.Items, std::vector<std::string>{"N/A"});
  EXPECT_EQ(choices.Controls().Subtitle.ItemIndex, 0);
  EXPECT_EQ(choices.Controls().Audio.Items, std::vector<std::string>{"N/A"});
  EXPECT_EQ(Row(0).Entry->Choices.SubtitleID, 0);
  choices.ChooseSubtitle(0);
  EXPECT_EQ(Row(0).SubItems[tcSubtitle], "N/A");
  EXPECT_EQ(Selected(),
            "opendvd:D:\\|Title=1,FromChapter=1,ToChapter=4,AudioID=0,SubtitleID=0,AudioChannels=2,Deinterlace=0");
}

// Two audio streams share ID 0x80, so the box selects the later one, at index 1.
TEST_F(TitleChoicesTest, ChosenItemIsTheLastEntryWithTheStoredID) {
  Load({TRecordMaker().Chapters(1).Audio(4, 0x80, "en", "English").Audio(4, 0x80, "en", "Commentary")});
  EXPECT_EQ(choices.Controls().Audio.ItemIndex, 1);
}

// With zero chapters both arrows are held at 1 and clicking up does not move them. ToIndex stays
// 0, so the column reads "0" and the address asks for chapter 1.
TEST_F(TitleChoicesTest, TitleWithoutChaptersSendsTheWholeTitle) {
  Load({TRecordMaker().Chapters(0)});
  const TTitleControls& controls = choices.Controls();
  EXPECT_EQ(controls.From.Min, 1);
  EXPECT_EQ(controls.From.Max, 1);
  EXPECT_EQ(controls.To.Position, 1);
  choices.ClickTo(+1);
  choices.ClickFrom(+1);
  EXPECT_EQ(Row(0).SubItems[tcTo], "0");
  EXPECT_EQ(Selected(),
            "opendvd:D:\\|Title=1,FromChapter=1,ToChapter=1,AudioID=0,SubtitleID=0,AudioChannels=2,Deinterlace=0");
}

// The list is cleared first and the result is false when nothing is ticked. Whole disc also ticks
// the invalid middle row, but it has no entry and gives no address. The title number follows the
// row's position, so the third row is Title=3. The source path, spaces included, is copied as it
// is.
TEST_F(TitleChoicesTest, SourceListTakesTickedRowsWithEntriesByPosition) {
  Load({Feature(), std::nullopt, Feature()}, "/media/dvd folder/");
  std::vector<std::string> list = {"stale"};
  EXPECT_FALSE(BuildSourceList(catalogue, list));
  EXPECT_TRUE(list.empty());

  catalogue.ChooseWholeDisc();
  ASSERT_TRUE(BuildSourceList(catalogue, list));
  EXPECT_EQ(list, (std::vector<std::string>{
                      "opendvd:/media/dvd folder/|Title=1,FromChapter=1,ToChapter=29,AudioID=128,SubtitleID=32,"
                      "AudioChannels=2,Deinterlace=0",
                      "opendvd:/media/dvd folder/|Title=3,FromChapter=1,ToChapter=29,AudioID=128,SubtitleID=32,"
                      "AudioChannels=2,Deinterlace=0"}));
}

// Limits and positions are clamped to the signed 16-bit range: 70000 becomes 32767 and -70000
// becomes -32768. A position is then clamped into [Min, Max], so -5 becomes 1.
TEST(ArrowState, LimitsAndPositionsAreSixteenBit) {
  TArrowState arrow;
  arrow.SetRange(1, 70000);
  EXPECT_EQ(arrow.Max, 32767);
  arrow.SetPosition(40000);
  EXPECT_EQ(arrow.Position, 32767);
  arrow.SetPosition(-5);
  EXPECT_EQ(arrow.Position, 1);
  arrow.SetRange(-70000, 3);
  EXPECT_EQ(arrow.Min, -32768);
}
