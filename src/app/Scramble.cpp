/*
 * Converts between the branding file's scrambled form and plain lines. ForEachLine splits on LF,
 * and UnscrambleLine complements each byte in both directions. When reading, CRs and a byte order
 * mark are stripped. When writing, a line is refused if its complement would hold a line break.
 */
#include "app/Scramble.h"

namespace {

constexpr unsigned char kScrambledLf = 0xFF ^ '\n';  // 0xF5
constexpr unsigned char kScrambledCr = 0xFF ^ '\r';  // 0xF2
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Calls take(line) for each line without its LF; a final LF ends the last line.
template <class TTake>
void ForEachLine(std::string_view text, TTake take) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    take(text.substr(0, end));
    // When no further LF follows, the rest is the last line: "a\nb" and "a\nb\n" both give two
    // lines, and empty text gives none.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
}

std::string_view WithoutTrailingCr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::string UnscrambleLine(std::string_view line) {
  std::string out(line);
  for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) ^ 0xFF);
  return out;
}

std::vector<std::string> UnscrambleText(std::string_view scrambled) {
  std::vector<std::string> lines;
  ForEachLine(scrambled, [&](std::string_view raw) {
    std::string plain = UnscrambleLine(WithoutTrailingCr(raw));
    // A scrambled 0xF2 just before the LF unscrambles to a CR and is dropped as well.
    if (plain.ends_with('\r')) plain.pop_back();
    // Only the first line can lose a byte order mark.
    if (lines.empty() && plain.starts_with(kUtf8Bom)) plain.erase(0, kUtf8Bom.size());
    lines.push_back(std::move(plain));
  });
  return lines;
}

TResult<std::string> ScrambleText(std::string_view plain) {
  std::string out;
  int number = 0;
  std::string error;
  ForEachLine(plain, [&](std::string_view raw) {
    ++number;
    const std::string_view line = WithoutTrailingCr(raw);
    // A 0xF5 anywhere would scramble into an LF and split the line; a final 0xF2 would become a CR
    // that UnscrambleText strips.
    const bool breaksLine = line.find(static_cast<char>(kScrambledLf)) != std::string_view::npos ||
                            (!line.empty() && static_cast<unsigned char>(line.back()) == kScrambledCr);
    // Only the first offending line is named, but every line is still scrambled.
    if (breaksLine && error.empty())
      error = "Line " + std::to_string(number) +
              " holds a byte that would scramble into a line break; save the text as UTF-8";
    out += UnscrambleLine(line);
    out += '\n';
  });
  if (!error.empty()) return TResult<std::string>::Failure(error);
  return out;
}
