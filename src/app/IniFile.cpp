/*
 * Each line is kept raw, together with its kind, name and value. Reads scan the classified lines.
 * Writes replace or insert whole lines and classify them again, so Text reproduces untouched lines
 * exactly, apart from line ends becoming LF. LoadIniFile and SaveIniFile connect the document to
 * files through FileText.
 */
#include "app/IniFile.h"

#include "app/FileText.h"

namespace {

// Line feeds are not listed because lines are split before trimming.
constexpr std::string_view kBlanks = " \t\r\v\f";
// Removed only from the document's first line.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

// Both ends must be the same quote character, so "'a'" counts but "\"a'" does not, and a lone
// quote is too short.
bool Quoted(std::string_view text) {
  return text.size() >= 2 && IsQuote(text.front()) && text.front() == text.back();
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

// A section needs "[" and some later "]"; anything after that "]" is ignored, and "[abc" without
// one stays Other. A key line splits at its first "=", so values may contain "=". A line like "=x"
// has an empty key and stays Other, as do lines starting with ";" or "#".
TIniFile::TLine TIniFile::Classify(std::string raw, bool first) {
  TLine line;
  std::string_view text = raw;
  if (first && text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  text = Trim(text);

  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close != std::string_view::npos) {
      line.Kind = TKind::Section;
      line.Name = Trim(text.substr(1, close - 1));
    }
  } else if (!text.starts_with(';') && !text.starts_with('#')) {
    const size_t equals = text.find('=');
    const std::string_view key = equals == std::string_view::npos ? std::string_view{} : Trim(text.substr(0, equals));
    if (!key.empty()) {
      std::string_view value = Trim(text.substr(equals + 1));
      // Only one pair is removed: "\"\"a\"\"" reads as "\"a\"".
      if (Quoted(value)) value = value.substr(1, value.size() - 2);
      line.Kind = TKind::Key;
      line.Name = key;
      line.Value = value;
    }
  }
  line.Raw = std::move(raw);
  return line;
}

// Blanks at either end, or enclosing quotes, would be lost on reading: such
// values are written inside quotes, which reading removes again.
std::string TIniFile::EncodeValue(std::string_view value) {
  const bool needsQuotes =
      !value.empty() && (kBlanks.find(value.front()) != std::string_view::npos ||
                         kBlanks.find(value.back()) != std::string_view::npos || Quoted(value));
  return needsQuotes ? "\"" + std::string(value) + "\"" : std::string(value);
}

TIniFile::TIniFile(const std::vector<std::string>& lines) {
  lines_.reserve(lines.size());
  // Only the first line is checked for the byte order mark.
  for (const std::string& raw : lines) lines_.push_back(Classify(raw, lines_.empty()));
}

TIniFile TIniFile::Parse(std::string_view text) {
  TIniFile ini;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // A final line feed ends the loop without adding an empty line, so "a\r\n" gives one line,
    // "a".
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    ini.lines_.push_back(Classify(std::string(raw), ini.lines_.empty()));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return ini;
}

std::string TIniFile::Text() const {
  std::string text;
  for (const TLine& line : lines_) {
    text += line.Raw;
    text += '\n';
  }
  return text;
}

// Once a matching section is entered, the next section header ends the search.
std::optional<std::string> TIniFile::ReadValue(std::string_view section, std::string_view key) const {
  bool inSection = false;
  bool seenSection = false;
  for (const TLine& line : lines_) {
    if (line.Kind == TKind::Section) {
      // Only the first section of that name counts, as with duplicate keys.
      if (inSection) return std::nullopt;
      inSection = !seenSection && SameName(line.Name, section);
      seenSection = seenSection || inSection;
    } else if (inSection && line.Kind == TKind::Key && SameName(line.Name, key)) {
      return line.Value;
    }
  }
  return std::nullopt;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 const std::string& fallback) const {
  std::optional<std::string> value = ReadValue(section, key);
  return value ? *value : fallback;
}

// Each rule keeps the written line readable as the same section and key. For example, a key "[x"
// would read as a section, and a value with a line break would split into two lines.
bool TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  const bool storable = !HasLineBreak(section) && section.find(']') == std::string_view::npos &&
                        Trim(section) == section && !key.empty() && Trim(key) == key &&
                        !HasLineBreak(key) && key.find('=') == std::string_view::npos &&
                        !key.starts_with('[') && !key.starts_with(';') && !key.starts_with('#') &&
                        !HasLineBreak(value);
  if (!storable) return false;

  const std::string newLine = std::string(key) + "=" + EncodeValue(value);
  // Uses the first section of that name, which is the one ReadValue reads.
  size_t header = lines_.size();
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].Kind == TKind::Section && SameName(lines_[i].Name, section)) {
      header = i;
      break;
    }
  }
  if (header == lines_.size()) {
    // A new section is set apart by one blank line, unless the document is empty or already ends
    // with a blank line.
    if (!lines_.empty() && !Trim(lines_.back().Raw).empty()) lines_.push_back(Classify("", false));
    lines_.push_back(Classify("[" + std::string(section) + "]", lines_.empty()));
    lines_.push_back(Classify(newLine, false));
    return true;
  }

  size_t insertAt = header + 1;
  for (size_t i = header + 1; i < lines_.size() && lines_[i].Kind != TKind::Section; ++i) {
    if (lines_[i].Kind != TKind::Key) continue;
    if (SameName(lines_[i].Name, key)) {
      // Keep the key's spelling as the file has it.
      lines_[i] = Classify(lines_[i].Name + "=" + EncodeValue(value), false);
      return true;
    }
    // Tracks the last key line, so a new key goes after the section's last key and before any
    // blank or comment lines that follow it. In a section with no keys, it goes right after the
    // header.
    insertAt = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), Classify(newLine, false));
  return true;
}

// A missing path, or one that is not a regular file such as a folder, gives an empty document with
// Existed false and no error.
TResult<TIniRead> LoadIniFile(const std::string& path) {
  if (!IsRegularFile(path)) return TIniRead{};
  TResult<std::string> text = ReadFileText(path);
  if (!text) return TResult<TIniRead>::Failure(text.Error());
  return TIniRead{TIniFile::Parse(text.Value()), true};
}

TResult<void> SaveIniFile(const std::string& path, const TIniFile& ini) {
  // The system text from the write is dropped here.
  if (!WriteFileAtomically(path, ini.Text())) return TResult<void>::Failure("Unable to write to " + path);
  return {};
}
