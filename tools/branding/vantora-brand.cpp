// vantora-brand: turns a branding text into the scrambled file the program
// reads (scramble), and back (unscramble).
//
//   vantora-brand scramble FILE [-o OUT]
//   vantora-brand unscramble FILE [-o OUT]
//
// Without -o the result goes to standard output. OUT is replaced in one step.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "app/FileText.h"
#include "app/Scramble.h"

namespace {

int Usage() {
  std::cerr << "usage: vantora-brand scramble|unscramble FILE [-o OUT]\n";
  return 2;
}

int Fail(const std::string& message) {
  std::cerr << "vantora-brand: " << message << "\n";
  return 1;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) return Usage();
  const std::string_view mode = argv[1];
  const std::string input = argv[2];
  std::string output;
  if (argc == 5) {
    if (std::string_view(argv[3]) != "-o") return Usage();
    output = argv[4];
  }
  if (mode != "scramble" && mode != "unscramble") return Usage();

  TResult<std::string> text = ReadFileText(input);
  if (!text) return Fail(input + ": " + text.Error());

  std::string result;
  if (mode == "scramble") {
    TResult<std::string> scrambled = ScrambleText(text.Value());
    if (!scrambled) return Fail(input + ": " + scrambled.Error());
    result = scrambled.Value();
  } else {
    result = JoinLines(UnscrambleText(text.Value()));
  }

  if (output.empty()) {
    std::cout.write(result.data(), static_cast<std::streamsize>(result.size()));
    std::cout.flush();
    return std::cout ? 0 : Fail("cannot write to standard output");
  }
  TResult<void> written = WriteFileAtomically(output, result);
  if (!written) return Fail(output + ": " + written.Error());
  return 0;
}
