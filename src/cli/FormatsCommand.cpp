// vantora-cli formats: the format classes, their formats and every preset with
// the numbers that `convert --format NAME --preset N` takes.
#include <cstdio>

#include "cli/CliCommand.h"
#include "convert/FormatCatalogue.h"

int RunFormats(const TCliArguments& arguments) {
  if (!arguments.empty()) return UsageError("formats: no arguments expected");
  int lastClass = -1;
  for (const TOutputFormat& format : OutputFormats()) {
    if (format.Class != lastClass) {
      lastClass = format.Class;
      std::printf("%s%s\n", lastClass ? "\n" : "", std::string(FormatClassName(lastClass)).c_str());
    }
    std::printf("  %s (%s, %d presets, default %d)\n", format.Name, format.Extension, PresetCount(format),
                format.DefaultPreset);
    for (int i = 0; i < PresetCount(format); ++i) std::printf("    %2d  %s\n", i, PresetText(format, i).c_str());
  }
  return kExitOk;
}
