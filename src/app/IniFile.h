#pragma once
// An INI document kept line by line: sections in square brackets and
// key=value lines, matched without regard to ASCII case. Lines it does not
// understand, comments and keys nobody asks for are kept verbatim, so a save
// changes only the values that were written.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Result.h"

class TIniFile {
 public:
  TIniFile() = default;
  // One entry per line, without line breaks.
  explicit TIniFile(const std::vector<std::string>& lines);
  // Lines end with LF or CR LF.
  static TIniFile Parse(std::string_view text);
  // The document with LF line ends.
  std::string Text() const;

  // The value of the first matching key of the first matching section;
  // surrounding blanks and one pair of enclosing quotes are removed.
  std::optional<std::string> ReadValue(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key, const std::string& fallback) const;

  // Sets the key, adding it (and its section) when missing. False when the
  // names or the value cannot be stored in a line (line breaks, "=" or "]"
  // in a name), leaving the document unchanged.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);

 private:
  enum class TKind { Other, Section, Key };
  struct TLine {
    std::string Raw;
    TKind Kind = TKind::Other;
    std::string Name;   // section name or key
    std::string Value;  // key lines: the value as read
  };
  static TLine Classify(std::string raw, bool first);
  static std::string EncodeValue(std::string_view value);
  std::vector<TLine> lines_;
};

struct TIniRead {
  TIniFile Ini;
  bool Existed = false;  // false: no file yet, the document is empty
};

// Reads the file. A missing file gives an empty document; a file that exists
// but cannot be read gives the system's text.
TResult<TIniRead> LoadIniFile(const std::string& path);

// Replaces the file with the document in one step (see WriteFileAtomically);
// a failure gives "Unable to write to <path>".
TResult<void> SaveIniFile(const std::string& path, const TIniFile& ini);

// Reads the file, lets change() set values and writes the result back; a
// file that exists but cannot be read is never replaced. change() returns
// false when a value cannot be stored, which fails the update.
template <class TChange>
TResult<void> UpdateIniFile(const std::string& path, TChange change) {
  TResult<TIniRead> read = LoadIniFile(path);
  if (!read || !change(read.Value().Ini)) return TResult<void>::Failure("Unable to write to " + path);
  return SaveIniFile(path, read.Value().Ini);
}
