/*
 * Parses JSON text by recursive descent into a tree of TJson values. TJsonParser keeps one cursor
 * into a borrowed string. Value skips whitespace, looks at one character and branches to an
 * object, an array, a string, one of the three literals or a number, recursing for nested values.
 * Parse then requires that only whitespace remains. TJson stores its kind next to one field per
 * kind, and its accessors throw rather than return a default when a member or item is missing.
 */
#pragma once
// A small JSON reader for the tests: the sample manifest and the command
// line's --json output. Throws std::runtime_error on malformed text.
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

struct TJson {
  enum TKind { Null, Bool, Number, String, Array, Object } Kind = Null;
  bool BoolValue = false;
  double NumberValue = 0;
  std::string StringValue;
  std::vector<TJson> Items;
  std::map<std::string, TJson> Members;

  // Throws both for a non-object and for a missing key, so a lookup never yields an empty value.
  const TJson& operator[](const std::string& key) const {
    auto found = Members.find(key);
    if (Kind != Object || found == Members.end()) throw std::runtime_error("no member " + key);
    return found->second;
  }
  const TJson& operator[](std::size_t index) const { return Items.at(index); }
  // Counts the items of an array and the members of anything else, which is zero for scalars.
  std::size_t size() const { return Kind == Array ? Items.size() : Members.size(); }
  double num() const { return NumberValue; }
  // Truncates toward zero, so 2.9 gives 2.
  int integer() const { return static_cast<int>(NumberValue); }
  const std::string& str() const { return StringValue; }
  bool IsNull() const { return Kind == Null; }
};

class TJsonParser {
 public:
  // Holds the text by reference, so the string has to outlive the parser.
  explicit TJsonParser(const std::string& text) : text_(text) {}

  TJson Parse() {
    TJson value = Value();
    Space();
    // Whitespace after the value is allowed and anything else fails, so "1 2" is refused.
    if (at_ != text_.size()) Fail("trailing text");
    return value;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("JSON: " + what + " at " + std::to_string(at_));
  }
  void Space() {
    while (at_ < text_.size() && std::string(" \t\r\n").find(text_[at_]) != std::string::npos) ++at_;
  }
  // Skips whitespace first and consumes the character only when it matches, so a miss leaves the
  // cursor just after the whitespace.
  bool Take(char c) {
    Space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail(std::string("expected ") + c);
  }
  // Does not skip whitespace itself, because Value has already done so before trying the literals.
  bool Word(const char* word) {
    const std::string w = word;
    if (text_.compare(at_, w.size(), w) != 0) return false;
    at_ += w.size();
    return true;
  }

  TJson Value() {
    Space();
    if (at_ >= text_.size()) Fail("unexpected end");
    // Starts as Null, which is what the null literal leaves it as.
    TJson value;
    const char c = text_[at_];
    if (c == '{') {
      ++at_;
      value.Kind = TJson::Object;
      if (Take('}')) return value;
      do {
        Space();
        std::string key = StringText();
        Expect(':');
        // A repeated key keeps the last value.
        value.Members[key] = Value();
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      ++at_;
      value.Kind = TJson::Array;
      if (Take(']')) return value;
      do value.Items.push_back(Value());
      while (Take(','));
      Expect(']');
    } else if (c == '"') {
      value.Kind = TJson::String;
      value.StringValue = StringText();
    } else if (Word("true")) {
      value.Kind = TJson::Bool;
      value.BoolValue = true;
    } else if (Word("false")) {
      value.Kind = TJson::Bool;
    } else if (Word("null")) {
    } else {
      const char* start = text_.c_str() + at_;
      char* end = nullptr;
      // strtod reads the longest number it can from here, and the cursor moves past exactly the
      // characters it used.
      value.NumberValue = std::strtod(start, &end);
      if (end == start) Fail("bad value");
      value.Kind = TJson::Number;
      at_ += static_cast<std::size_t>(end - start);
    }
    return value;
  }

  std::string StringText() {
    if (at_ >= text_.size() || text_[at_] != '"') Fail("expected string");
    ++at_;
    std::string out;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      // Raw bytes below 0x20 are refused, while bytes from 0x80 up pass through unchanged.
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) Fail("bad escape");
      c = text_[at_++];
      // Each simple escape letter maps to the character at the same index in meaning, e.g. n to a
      // newline.
      const std::string simple = "\"\\/bfnrt", meaning = "\"\\/\b\f\n\r\t";
      if (auto i = simple.find(c); i != std::string::npos) {
        out += meaning[i];
      } else if (c == 'u' && at_ + 4 <= text_.size()) {
        const unsigned code = static_cast<unsigned>(std::stoul(text_.substr(at_, 4), nullptr, 16));
        at_ += 4;
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else if (code < 0x800) {
          out += static_cast<char>(0xC0 | code >> 6);
          out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | code >> 12);
          out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
      } else {
        Fail("bad escape");
      }
    }
    // Reaching the end without a closing quote fails instead of returning a partial string.
    if (at_ >= text_.size()) Fail("unterminated string");
    ++at_;
    return out;
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

inline TJson ParseJson(const std::string& text) { return TJsonParser(text).Parse(); }

// Reads the whole file before parsing; a path that cannot be opened throws before any parsing.
inline TJson ReadJsonFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << file.rdbuf();
  return ParseJson(text.str());
}
