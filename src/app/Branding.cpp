/*
 * Reads the scrambled branding file of a folder, turns its BrandingSection into a TBranding, and
 * ApplyBranding then copies the result into the global record. The usual path is ReadBranding,
 * then ParseBranding, then ApplyBranding. ReadApplicationTitle takes only the title. Three tables
 * of member pointers drive the reading and the copying, so a new text key needs one row in
 * kTextKeys and, to reach the record, one in kCopiedTexts. Skin, the format flags and the default
 * choices are handled outside those tables.
 */
#include "app/Branding.h"

#include "app/FileText.h"
#include "app/Folders.h"
#include "app/IntegerText.h"

namespace {

// Pairs a key with a pointer to a string member of TBranding, so one loop can fill each field
// through branding.*Field.
struct TTextKey {
  const char* Key;
  std::string TBranding::*Field;
};

// Keys are looked up through TIniFile, which ignores ASCII case, and an absent key reads as an
// empty string.
const TTextKey kTextKeys[] = {
    {"Name", &TBranding::Name},
    {"Version", &TBranding::Version},
    {"Copyright", &TBranding::Copyright},
    {"ResFolder", &TBranding::ResFolder},
    {"HelpContectLink", &TBranding::HelpContectLink},
    {"HelpHowTosTutorialVideosLink", &TBranding::HelpHowTosTutorialVideosLink},
    {"HelpHomePageLink", &TBranding::HelpHomePageLink},
    {"HelpMoreFreeToolsLink", &TBranding::HelpMoreFreeToolsLink},
    {"HelpCheckForUpdatesLink", &TBranding::HelpCheckForUpdatesLink},
    {"HelpSupportLink", &TBranding::HelpSupportLink},
};

// The same pairing as TTextKey, for the int32_t members.
struct TIntegerKey {
  const char* Key;
  int32_t TBranding::*Field;
};

// In reading order: the first that fails ends the reading.
const TIntegerKey kIntegerKeys[] = {
    {"Skin", &TBranding::Skin},
    {"DefaultVideo", &TBranding::DefaultVideo},
    {"DefaultDevice", &TBranding::DefaultDevice},
    {"DefaultAudio", &TBranding::DefaultAudio},
    {"DefaultClass", &TBranding::DefaultClass},
};

// Pairs a TBranding text with the TGlobalVars text it is copied to. Name lands in Title, and every
// other text keeps its name.
struct TCopiedText {
  std::string TBranding::*From;
  std::string TGlobalVars::*To;
};

const TCopiedText kCopiedTexts[] = {
    {&TBranding::Name, &TGlobalVars::Title},
    {&TBranding::Version, &TGlobalVars::Version},
    {&TBranding::Copyright, &TGlobalVars::Copyright},
    {&TBranding::ResFolder, &TGlobalVars::ResFolder},
    {&TBranding::HelpContectLink, &TGlobalVars::HelpContectLink},
    {&TBranding::HelpHowTosTutorialVideosLink, &TGlobalVars::HelpHowTosTutorialVideosLink},
    {&TBranding::HelpHomePageLink, &TGlobalVars::HelpHomePageLink},
    {&TBranding::HelpMoreFreeToolsLink, &TGlobalVars::HelpMoreFreeToolsLink},
    {&TBranding::HelpCheckForUpdatesLink, &TGlobalVars::HelpCheckForUpdatesLink},
    {&TBranding::HelpSupportLink, &TGlobalVars::HelpSupportLink},
};

// Changes only ASCII a to z, so any other byte must match exactly.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Sizes are compared first, so "mp4" matches "MP4" but "MP4 " does not.
bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// Every read uses BrandingSection with an empty fallback, so an absent key and an empty value give
// the same text.
std::string Read(const TIniFile& ini, const char* key) { return ini.ReadString(BrandingSection, key, ""); }

}  // namespace

// Finds the key's index in BrandingFormats and returns Formats at that same index. A key missing
// from the table gives false, just like a switched-off format.
bool TBranding::FormatEnabled(std::string_view key) const {
  for (size_t i = 0; i < BrandingFormats.size(); ++i)
    if (SameKey(BrandingFormats[i].Key, key)) return Formats[i];
  return false;
}

// The match is exact and case-sensitive, so "true", "YES" or "1" leave the flag off.
bool BrandingFlag(std::string_view text) { return text == "True" || text == "Yes"; }

// The number check is left to ParseDecimalInt32, and only the message is built here. For example,
// "abc" gives "'abc' is not a valid integer value".
TResult<int32_t> BrandingInteger(std::string_view text) {
  if (std::optional<int32_t> value = ParseDecimalInt32(text)) return *value;
  return TResult<int32_t>::Failure("'" + std::string(text) + "' is not a valid integer value");
}

// Whatever UnscrambleText makes of the raw bytes becomes the document. A read failure keeps the
// system text and puts the full path in front of it.
TResult<TIniFile> ReadBrandingFile(const std::string& folder) {
  const std::string path = PathJoin(folder, BrandingFileName);
  TResult<std::string> text = ReadFileText(path);
  if (!text) return TResult<TIniFile>::Failure("Cannot open file \"" + path + "\". " + text.Error());
  return TIniFile(UnscrambleText(text.Value()));
}

// Parses the whole file but uses only Name. A file with no Name still succeeds, with an empty
// title.
TResult<std::string> ReadApplicationTitle(const std::string& folder) {
  TResult<TIniFile> ini = ReadBrandingFile(folder);
  if (!ini) return TResult<std::string>::Failure(ini.Error());
  return Read(ini.Value(), "Name");
}

// The texts and the format flags are read first, and the integers last. The integer keys are the
// only way this can fail, and a failure discards everything already read.
TResult<TBranding> ParseBranding(const TIniFile& ini) {
  TBranding branding;
  for (const TTextKey& text : kTextKeys) branding.*text.Field = Read(ini, text.Key);
  for (size_t i = 0; i < BrandingFormats.size(); ++i)
    branding.Formats[i] = BrandingFlag(Read(ini, BrandingFormats[i].Key));
  for (const TIntegerKey& integer : kIntegerKeys) {
    TResult<int32_t> value = BrandingInteger(Read(ini, integer.Key));
    if (!value) return TResult<TBranding>::Failure(value.Error());
    branding.*integer.Field = value.Value();
  }
  return branding;
}

TResult<TBranding> ReadBranding(const std::string& folder) {
  TResult<TIniFile> ini = ReadBrandingFile(folder);
  if (!ini) return TResult<TBranding>::Failure(ini.Error());
  return ParseBranding(ini.Value());
}

// Skin is copied unchecked, so values outside 1..4 reach the record unchanged.
void ApplyBranding(const TBranding& branding, TGlobalVars& vars) {
  for (const TCopiedText& text : kCopiedTexts) vars.*text.To = branding.*text.From;
  vars.Skin = branding.Skin;
  // When DefaultClass is out of range, the record's current class stays as it is.
  if (branding.DefaultClass >= 0 && branding.DefaultClass <= 2)
    vars.OutputFormatClass = static_cast<uint8_t>(branding.DefaultClass);
  // The format is not checked against the offered formats. Only the low byte is kept: DefaultVideo
  // 257 gives 1, and -1 gives 255.
  vars.OutputVideoFormat = static_cast<uint8_t>(branding.DefaultVideo & 0xFF);
  vars.OutputDeviceFormat = static_cast<uint8_t>(branding.DefaultDevice & 0xFF);
  vars.OutputAudioFormat = static_cast<uint8_t>(branding.DefaultAudio & 0xFF);
}
