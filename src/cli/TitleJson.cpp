/*
 * Turns a title record into one JSON object keyed by the record's field names, with nested arrays
 * for audio entries, subtitle entries and chapter lengths. TJsonObject builds the object text one
 * pair at a time, and JsonArray maps a C array through a converter function. Text fields pass
 * through FieldText and then JsonString, and doubles through JsonNumber.
 */
#include "cli/TitleJson.h"

#include "cli/JsonText.h"
#include "dvd/DvdText.h"
#include "dvd/RecordCounts.h"

namespace {

// Collects "key": value pairs into one object.
class TJsonObject {
 public:
  // The first pair opens the brace and later ones are joined with commas; keys go through
  // JsonString as well.
  TJsonObject& Add(const char* key, const std::string& json) {
    text_ += text_.empty() ? "{" : ", ";
    text_ += JsonString(key) + ": " + json;
    return *this;
  }
  // Integers print as plain decimal digits through std::to_string.
  TJsonObject& Add(const char* key, int32_t value) { return Add(key, std::to_string(value)); }
  // An object with no pairs prints as {}.
  std::string Text() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

template <class TItem, class TToJson>
std::string JsonArray(const TItem* items, int count, TToJson toJson) {
  std::string json = "[";
  // toJson has to return std::string: the left side is a const char*, and the addition needs a
  // string on the right.
  for (int i = 0; i < count; ++i) json += (i ? ", " : "") + toJson(items[i]);
  return json + "]";
}

std::string AudioJson(const TAudioEntry& audio) {
  return TJsonObject()
      .Add("Type", audio.Type)
      .Add("ID", audio.ID)
      .Add("SampleRate", audio.SampleRate)
      .Add("Channels", audio.Channels)
      .Add("LangCode", JsonString(FieldText(audio.LangCode)))
      .Add("LangName", JsonString(FieldText(audio.LangName)))
      .Text();
}

std::string SubtitleJson(const TSubtitleEntry& subtitle) {
  return TJsonObject()
      .Add("Type", subtitle.Type)
      .Add("ID", subtitle.ID)
      .Add("LangCode", JsonString(FieldText(subtitle.LangCode)))
      .Add("LangName", JsonString(FieldText(subtitle.LangName)))
      .Text();
}

}  // namespace

// Each array takes its length from an ...EntryCount helper, not from the count field beside it;
// the count fields are printed as stored.
std::string TitleJson(const TTitleRecord& record) {
  return TJsonObject()
      .Add("Length", JsonNumber(record.Length))
      .Add("VideoType", record.VideoType)
      .Add("VideoID", record.VideoID)
      .Add("Width", record.Width)
      .Add("Height", record.Height)
      .Add("Norm", record.Norm)
      .Add("Aspect", record.Aspect)
      .Add("AudioCount", record.AudioCount)
      .Add("Audio", JsonArray(record.Audio, AudioEntryCount(record), AudioJson))
      .Add("SubtitleCount", record.SubtitleCount)
      .Add("Subtitle", JsonArray(record.Subtitle, SubtitleEntryCount(record), SubtitleJson))
      .Add("ChapterCount", record.ChapterCount)
      .Add("ChapterLength", JsonArray(record.ChapterLength, ChapterEntryCount(record), JsonNumber))
      .Add("IsValid", record.IsValid)
      .Text();
}
