/*
 * Parses an "opendvd:" address into a TReaderAddress. The optional prefix is stripped, the path is
 * everything before the last bar, and the rest is split on commas into name=value items. Each name
 * is looked up in a table of pointers to members, so one loop fills every integer field. A flag
 * per table entry rejects a field given twice and, after the loop, reports any that is missing.
 * Every failure returns false with a message that starts "Invalid DVD address: ".
 */
#include "dvd/plugin/ReaderAddress.h"

#include <charconv>
#include <iterator>
#include <string_view>

namespace {

constexpr std::string_view kPrefix = "opendvd:";

struct TAddressField {
  std::string_view Name;
  // The loop writes through address.*Member, so adding a field needs only a new table entry.
  int32_t TReaderAddress::*Member;
};

constexpr TAddressField kFields[] = {
    {"Title", &TReaderAddress::Title},
    {"FromChapter", &TReaderAddress::FromChapter},
    {"ToChapter", &TReaderAddress::ToChapter},
    {"AudioID", &TReaderAddress::AudioID},
    {"SubtitleID", &TReaderAddress::SubtitleID},
    {"AudioChannels", &TReaderAddress::AudioChannels},
    {"Deinterlace", &TReaderAddress::Deinterlace},
};
constexpr std::size_t kFieldCount = std::size(kFields);

bool Fail(std::string& error, std::string text) {
  error = "Invalid DVD address: " + std::move(text);
  return false;
}

}  // namespace

bool ParseReaderAddress(const std::string& text, TReaderAddress& address, std::string& error) {
  std::string_view rest = text;
  if (rest.substr(0, kPrefix.size()) == kPrefix) rest.remove_prefix(kPrefix.size());

  const std::size_t bar = rest.rfind('|');
  if (bar == std::string_view::npos) return Fail(error, "no \"|\" between the path and the fields");
  if (bar == 0) return Fail(error, "the path is empty");
  // Clears the values of any earlier parse. A failure further down leaves address partly filled.
  address = {};
  address.Path.assign(rest.substr(0, bar));
  std::string_view fields = rest.substr(bar + 1);

  bool seen[kFieldCount] = {};
  while (true) {
    const std::size_t comma = fields.find(',');
    // With no comma, substr(0, npos) takes the whole remainder, so the last item needs no special
    // case. A trailing comma leaves an empty item, which fails for lacking "=".
    const std::string_view item = fields.substr(0, comma);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos)
      return Fail(error, "field \"" + std::string(item) + "\" has no \"=\"");
    const std::string_view name = item.substr(0, equals);
    const std::string_view value = item.substr(equals + 1);

    std::size_t index = 0;
    while (index < kFieldCount && kFields[index].Name != name) ++index;
    if (index == kFieldCount) return Fail(error, "unknown field \"" + std::string(name) + "\"");
    if (seen[index]) return Fail(error, "field " + std::string(name) + " given twice");
    seen[index] = true;

    int32_t number = 0;
    const char* end = value.data() + value.size();
    // from_chars accepts a leading minus sign but not a plus sign or spaces. "3x" stops early and
    // fails the stop != end test. A value outside int32_t fails with result_out_of_range.
    const auto [stop, status] = std::from_chars(value.data(), end, number);
    if (value.empty() || status != std::errc() || stop != end)
      return Fail(error, "field " + std::string(name) + " has the value \"" + std::string(value) +
                             "\", not a whole number");
    address.*kFields[index].Member = number;

    if (comma == std::string_view::npos) break;
    fields.remove_prefix(comma + 1);
  }
  for (std::size_t i = 0; i < kFieldCount; ++i)
    if (!seen[i]) return Fail(error, "field " + std::string(kFields[i].Name) + " is missing");
  return true;
}
