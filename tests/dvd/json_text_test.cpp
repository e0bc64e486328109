// JSON text of the scan output: strings always parse, numbers read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "cli/JsonText.h"
#include "dvd/MiniJson.h"

TEST(JsonText, StringsAreEscapedAndAlwaysValid) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"English", "\"English\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"tab\there\n\x01", "\"tab\\u0009here\\u000a\\u0001\""},
      {"Fran\xC3\xA7" "ais", "\"Fran\xC3\xA7" "ais\""},
      {"\xE6\x97\xA5\xF0\x9F\x8E\xAC", "\"\xE6\x97\xA5\xF0\x9F\x8E\xAC\""},
      {"Latin-1 \xE7", "\"Latin-1 \xEF\xBF\xBD\""},          // a lone byte of another code page
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},            // overlong form
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"cut \xE6\x97", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [text, json] : cases) {
    EXPECT_EQ(JsonString(text), json);
    EXPECT_NO_THROW(ParseJson(JsonString(text)));
  }
  // Round trip: escaping and then parsing must give back the original text, quotes, backslash and
  // newline included.
  EXPECT_EQ(ParseJson(JsonString("a\"b\\c\nd")).str(), "a\"b\\c\nd");
}

TEST(JsonText, NumbersReadBackExactlyAndNonFiniteIsNull) {
  // strtod of the text must equal the value exactly, so JsonNumber has to print enough digits.
  // Values such as 0.1 and 1862.95 have no exact binary form and fail if the output is too short.
  for (double value : {0.0, 30.0, 1862.95, 0.1, 5400.2, -3.5, 1e-7})
    EXPECT_EQ(std::strtod(JsonNumber(value).c_str(), nullptr), value);
  // JSON has no literal for NaN or infinity, so both must come out as null.
  EXPECT_EQ(JsonNumber(NAN), "null");
  EXPECT_EQ(JsonNumber(INFINITY), "null");
}
