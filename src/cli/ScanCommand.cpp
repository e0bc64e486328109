// vantora-cli scan [--json] SOURCE: the title report of a DVD drive, folder
// or image, as the log window gets it, or the title records as JSON.
#include <cstdio>
#include <string>

#include "app/Folders.h"
#include "cli/CliCommand.h"
#include "cli/TitleJson.h"
#include "dvd/DvdPlugin.h"
#include "dvd/TitleCatalogue.h"
#include "media/FFLog.h"

namespace {

// Filled by ParseScanArguments; Source is the only positional argument.
struct TScanOptions {
  bool Json = false;
  std::string Source;
};

bool ParseScanArguments(const TCliArguments& arguments, TScanOptions& options, std::string& problem) {
  bool haveSource = false;
  for (const std::string& argument : arguments) {
    if (argument == "--json") {
      options.Json = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      problem = "scan: unknown option " + argument;
      return false;
    } else if (haveSource) {
      problem = "scan: more than one SOURCE";
      return false;
    } else {
      options.Source = argument;
      haveSource = true;
    }
  }
  // An empty string given as SOURCE counts as missing too.
  if (!haveSource || options.Source.empty()) problem = "scan: SOURCE missing";
  return problem.empty();
}

// The plug-in's and libraries' messages go to standard error, so that the
// standard output holds the report alone.
void LogToStandardError(TFFLogger& logger) {
  logger.SetLogLevel(llError);
  logger.OnLog = [](void*, uint32_t threadId, TLogLevel level, const std::string& message) {
    std::fprintf(stderr, "#%u.%d: %s\n", threadId, static_cast<int>(level), message.c_str());
  };
}

// One JSON array with one element per catalogue row, in row order. A row without an entry becomes
// null, so positions still match the rows. An empty catalogue prints [].
void PrintJson(const TTitleCatalogue& catalogue) {
  std::string json = "[";
  const auto& rows = catalogue.Rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    json += i ? ",\n  " : "\n  ";
    json += rows[i].Entry ? TitleJson(rows[i].Entry->Record) : "null";
  }
  json += rows.empty() ? "]\n" : "\n]\n";
  std::fputs(json.c_str(), stdout);
}

}  // namespace

int RunScan(const TCliArguments& arguments) {
  TScanOptions options;
  std::string problem;
  if (!ParseScanArguments(arguments, options, problem)) return UsageError(problem);

  TFFLogger logger;
  LogToStandardError(logger);

  if (!LoadDvdPlugin(LibraryFolder(), kDvdPluginInit)) {
    std::fprintf(stderr, "%s\n", DvdPluginLastError().c_str());
    return kExitFailure;
  }

  TTitleCatalogue catalogue;
  // The text report is the catalogue's log lines; in JSON mode they are dropped, so standard
  // output holds the array alone.
  if (!options.Json)
    catalogue.OnLog = [](const std::string& line) {
      std::fputs(line.c_str(), stdout);
      std::fputc('\n', stdout);
    };
  // A notice that tests true means the source could not be loaded.
  if (const TUserNotice notice = catalogue.LoadSource(options.Source)) {
    std::fprintf(stderr, "%s\n", notice.Text.c_str());
    return kExitFailure;
  }
  if (options.Json) PrintJson(catalogue);
  // A failed flush of the report turns into a failure exit.
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}
