// vantora-cli: the converter's functions without windows.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "cli/CliCommand.h"
#include "media/MainThread.h"

namespace {

// The usage text lists the commands in this order, and main runs the first entry whose Name equals
// argv[1].
constexpr TCliCommand kCommands[] = {
    {"scan", "[--json] SOURCE", "list the titles of a DVD drive, folder or image", RunScan},
    {"dump", "ADDRESS OUTPUT", "copy the program stream of a source address to a new file (\"-\": standard output)",
     RunDump},
    {"formats", "", "list the output format classes, formats and presets with their numbers", RunFormats},
    {"convert",
     "SOURCE [--titles 1,3] [--chapters A-B] [--audio ID] [--subtitle ID] [--deinterlace] [--format NAME] "
     "[--preset N] [--output DIR]",
     "convert titles (default: the main movie) into one file in DIR (default: the documents folder) and print "
     "its path; IDs as scan shows them, 0 for none; NAME and N as formats lists them",
     RunConvert},
};

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: vantora-cli COMMAND [ARGUMENTS]\n\ncommands:\n");
  for (const TCliCommand& command : kCommands)
    std::fprintf(out, "  %s %s\n      %s\n", command.Name, command.Usage, command.Summary);
}

}  // namespace

// Prints the problem, a blank line and the full usage to standard error; the caller returns
// kExitUsage as its exit status.
int UsageError(const std::string& problem) {
  std::fprintf(stderr, "vantora-cli: %s\n\n", problem.c_str());
  PrintUsage(stderr);
  return kExitUsage;
}

int main(int argc, char** argv) {
  // The built-in queue stands for the main thread; commands that wait pump it.
  InstallMainThread(nullptr);
  if (argc < 2) return UsageError("no command given");
  const char* name = argv[1];
  // Help is checked before the table, so no command can use these names.
  if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) {
    PrintUsage(stdout);
    return kExitOk;
  }
  for (const TCliCommand& command : kCommands)
    if (std::strcmp(name, command.Name) == 0) {
      // The command gets argv[2] up to argc, without the program and command names.
      const int status = command.Run(TCliArguments(argv + 2, argv + argc));
      // Handles whatever the command left on the main-thread queue before the process exits.
      MainThread().ProcessPending();
      return status;
    }
  return UsageError(std::string("unknown command \"") + name + "\"");
}
