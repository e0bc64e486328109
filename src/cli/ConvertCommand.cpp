// vantora-cli convert SOURCE [...]: converts titles of a DVD drive, folder or
// image into one file, headless, through the same title choices, preset
// options, output naming and encoder task as the main window. Ctrl+C stops
// the encoder, which still writes the file's trailer.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/Branding.h"
#include "app/FileText.h"
#include "app/Folders.h"
#include "app/IntegerText.h"
#include "app/Settings.h"
#include "cli/CliCommand.h"
#include "convert/ActivePreset.h"
#include "convert/ConversionRun.h"
#include "convert/FormatCatalogue.h"
#include "convert/ProgressFigures.h"
#include "dvd/DvdAddress.h"
#include "dvd/DvdPlugin.h"
#include "dvd/RecordCounts.h"
#include "dvd/TitleCatalogue.h"
#include "dvd/TitleChoices.h"
#include "engine/FFEncode.h"
#include "media/FFLog.h"
#include "media/MainThread.h"

namespace {

// The parsed command line, filled by ParseArguments and then read by ChooseOutput, ChooseTitles
// and RunConvert.
struct TConvertArguments {
  std::string Source;
  std::vector<int> Titles;  // 1-based; empty: the main movie
  // First and last chapter, inclusive, parsed so that 1 <= first <= last.
  std::optional<std::pair<int, int>> Chapters;
  std::optional<int> Audio;     // stream ID; 0 none
  std::optional<int> Subtitle;  // stream ID; 0 none
  bool Deinterlace = false;
  // Empty keeps the stored format choice.
  std::string Format;
  // Absent keeps the format's stored preset when that preset is in range.
  std::optional<int> Preset;
  // Empty means the document folder; otherwise RunConvert makes the path absolute.
  std::string Output;
};

// An option's problem, as the usage error shows it.
using TProblem = std::string;

std::optional<int> PositiveNumber(const std::string& text) {
  const std::optional<int32_t> number = ParseDecimalInt32(text);
  // The sign parser lets "+3" through as 3; zero and negative numbers are refused.
  if (!number || *number < 1) return std::nullopt;
  return *number;
}

TProblem ParseTitles(const std::string& text, std::vector<int>& titles) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // When there is no further comma, comma - start wraps and substr takes the rest. Example:
    // "2,5" appends 2, then 5. "2,,5", ",2" and "2," fail on an empty piece.
    const std::optional<int> title = PositiveNumber(text.substr(start, comma - start));
    if (!title) return "--titles takes title numbers from 1, separated by commas: " + text;
    // Titles are appended, so repeated --titles options add up.
    titles.push_back(*title);
    if (comma == std::string::npos) return {};
    start = comma + 1;
  }
}

TProblem ParseChapters(const std::string& text, std::optional<std::pair<int, int>>& chapters) {
  const std::size_t dash = text.find('-');
  const std::optional<int> from = PositiveNumber(text.substr(0, dash));
  // A single number N means N-N, and "3-7" means 3 to 7; "7-3", "3-" and "-3" fail.
  const std::optional<int> to = dash == std::string::npos ? from : PositiveNumber(text.substr(dash + 1));
  if (!from || !to || *from > *to) return "--chapters takes A-B with 1 <= A <= B: " + text;
  chapters = std::make_pair(*from, *to);
  return {};
}

TProblem ParseStreamId(const std::string& option, const std::string& text, std::optional<int>& id) {
  // Hexadecimal goes through the settings parser, so "0x80" is 128. "0xFFFFFFFF" wraps to -1 and
  // is refused like any negative value.
  const std::optional<int32_t> value = ParseSettingsInteger(text);
  if (!value || *value < 0) return option + " takes a stream ID (decimal or 0x hexadecimal; 0 for none): " + text;
  id = *value;
  return {};
}

// The options that take a value, and what each does with it.
using TValueParser = TProblem (*)(const std::string& value, TConvertArguments& parsed);
struct TValueOption {
  const char* Name;
  TValueParser Parse;
};

// The lambdas capture nothing, so each converts to the TValueParser function pointer.
const TValueOption kValueOptions[] = {
    {"--titles", [](const std::string& value, TConvertArguments& parsed) { return ParseTitles(value, parsed.Titles); }},
    {"--chapters",
     [](const std::string& value, TConvertArguments& parsed) { return ParseChapters(value, parsed.Chapters); }},
    {"--audio",
     [](const std::string& value, TConvertArguments& parsed) { return ParseStreamId("--audio", value, parsed.Audio); }},
    {"--subtitle",
     [](const std::string& value, TConvertArguments& parsed) {
       return ParseStreamId("--subtitle", value, parsed.Subtitle);
     }},
    {"--format",
     [](const std::string& value, TConvertArguments& parsed) {
       parsed.Format = value;
       // The value is stored before the check, but an empty one still ends parsing with a problem.
       return value.empty() ? TProblem("--format takes a format name") : TProblem();
     }},
    {"--preset",
     [](const std::string& value, TConvertArguments& parsed) {
       const std::optional<int32_t> preset = ParseDecimalInt32(value);
       // Only the lower bound is checked here; ChooseOutput checks the upper bound against the
       // chosen format.
       if (!preset || *preset < 0) return "--preset takes a preset number from 0: " + value;
       parsed.Preset = preset;
       return TProblem();
     }},
    {"--output",
     [](const std::string& value, TConvertArguments& parsed) {
       parsed.Output = value;
       return value.empty() ? TProblem("--output takes a folder") : TProblem();
     }},
};

const TValueOption* FindValueOption(const std::string& name) {
  for (const TValueOption& option : kValueOptions)
    if (name == option.Name) return &option;
  return nullptr;
}

TProblem ParseArguments(const TCliArguments& arguments, TConvertArguments& parsed) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string option = arguments[i];
    std::optional<std::string> value;
    // Only options that start with "--" are split at "=". "--titles=2" gives option "--titles" and
    // value "2", while "--titles=" gives an empty value that the parser refuses.
    if (const std::size_t equals = option.find('='); option.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = option.substr(equals + 1);
      option.resize(equals);
    }
    if (option == "--deinterlace") {
      if (value) return "--deinterlace takes no value";
      parsed.Deinterlace = true;
    } else if (const TValueOption* known = FindValueOption(option)) {
      if (!value) {
        if (i + 1 >= arguments.size()) return option + " needs a value";
        // The next argument is taken as the value whatever it looks like, so "--format --preset"
        // sets the format to "--preset".
        value = arguments[++i];
      }
      if (TProblem problem = known->Parse(*value, parsed); !problem.empty()) return problem;
    } else if (option.size() > 1 && option[0] == '-') {
      return "unknown option " + option;
    } else if (!parsed.Source.empty()) {
      return "more than one SOURCE";
    } else {
      parsed.Source = option;
    }
  }
  return parsed.Source.empty() ? TProblem("SOURCE missing") : TProblem();
}

// The stored choices, read without touching the settings file: loading
// creates a missing one, so only an existing file is read.
TGlobalVars StoredChoices() {
  TGlobalVars vars;
  const TResult<TBranding> branding = ReadBranding(ExecutableFolder());
  // Branding is applied before the defaults. The defaults leave the format class and formats
  // alone, because their table entries have no default.
  if (branding) ApplyBranding(branding.Value(), vars);
  SetDefaultSettings(vars, DocumentFolder());
  // DataDir is derived from the branded title, so without branding it stays unset and no settings
  // file is read.
  if (branding) {
    vars.DataDir = DataFolderName(AppDataFolder(), vars.Title);
    if (IsRegularFile(SettingsPath(vars))) (void)LoadSettings(vars);
  }
  return vars;
}

// The format and preset the run uses; a problem for the usage text.
TProblem ChooseOutput(const TConvertArguments& arguments, TGlobalVars& vars) {
  if (!arguments.Format.empty()) {
    const TOutputFormat* format = FindOutputFormat(arguments.Format);
    if (!format) return "unknown format \"" + arguments.Format + "\" (vantora-cli formats lists them)";
    // A named format replaces the stored choice before the range checks below.
    ChooseFormat(vars, *format);
  }
  const TOutputFormat* format = ActiveFormat(vars);
  if (!format) {
    // A stored choice out of range: the first format of the catalogue.
    format = &OutputFormats().front();
    ChooseFormat(vars, *format);
  }
  // A reference to the format's own preset field in vars, so the checks below write straight into
  // vars.
  int32_t& preset = vars.*(format->PresetIndex);
  if (arguments.Preset) {
    // Example: a format with four presets accepts --preset 0 to 3; --preset 4 reports "has presets
    // 0 to 3".
    if (*arguments.Preset >= PresetCount(*format))
      return std::string("format ") + format->Name + " has presets 0 to " + std::to_string(PresetCount(*format) - 1);
    preset = *arguments.Preset;
  } else if (preset < 0 || preset >= PresetCount(*format)) {
    preset = format->DefaultPreset;
  }
  return {};
}

std::string StreamIdList(const char* kind, const auto* entries, int count) {
  std::string list;
  for (int j = 0; j < count; ++j) {
    char text[32];
    // Each ID is shown in decimal and in hex, such as "16 (0x10)", the two forms --audio and
    // --subtitle accept.
    std::snprintf(text, sizeof text, "%d (0x%X)", entries[j].ID, static_cast<unsigned>(entries[j].ID));
    list += (j ? ", " : "") + std::string(text);
  }
  return std::string(kind) + " IDs " + (list.empty() ? "(none)" : list) + "; 0 for none";
}

// The choice-box item of a stream ID: its entry, or the final "none" item.
std::optional<int> StreamItem(int id, const auto* entries, int count) {
  // ID 0 maps to index count, the item after the last entry; with three entries that is item 3.
  if (id == 0) return count;
  for (int j = 0; j < count; ++j)
    if (entries[j].ID == id) return j;
  return std::nullopt;
}

// Ticks the titles and applies the per-title options to each through the
// title controls, so the addresses come out as the main window builds them.
TProblem ChooseTitles(const TConvertArguments& arguments, TTitleCatalogue& catalogue) {
  const auto& rows = catalogue.Rows();
  const int count = static_cast<int>(rows.size());
  if (arguments.Titles.empty()) {
    // A notice from choosing the main movie is returned as a usage problem.
    if (const TUserNotice notice = catalogue.ChooseMainMovie()) return notice.Text;
  } else {
    // Parsing already made each title at least 1, so only the upper end and rows without an entry
    // need checking.
    for (int title : arguments.Titles)
      if (title > count || !rows[title - 1].Entry)
        return "title " + std::to_string(title) + " is not a valid title of " + arguments.Source + " (it has " +
               std::to_string(count) + ")";
    // Ticks exactly the listed titles and unticks every other row; a title listed twice ticks its
    // row once.
    for (int row = 0; row < count; ++row)
      catalogue.SetTicked(row, std::find(arguments.Titles.begin(), arguments.Titles.end(), row + 1) !=
                                   arguments.Titles.end());
  }

  TTitleChoicesModel controls(catalogue);
  for (int row = 0; row < count; ++row) {
    if (!rows[row].Ticked || !rows[row].Entry) continue;
    // Selecting the row makes controls act on that title.
    catalogue.Select(row);
    const TTitleRecord& record = rows[row].Entry->Record;
    const std::string title = "title " + std::to_string(row + 1);
    if (const auto& chapters = arguments.Chapters) {
      const int last = controls.Controls().To.Max;
      // Only the last chapter needs this check, since parsing already kept the first one between 1
      // and the last.
      if (chapters->second > last) return title + " has chapters 1 to " + std::to_string(last);
      controls.MoveTo(chapters->second);
      controls.MoveFrom(chapters->first);
    }
    if (arguments.Audio) {
      const auto item = StreamItem(*arguments.Audio, record.Audio, AudioEntryCount(record));
      if (!item) return title + " has no audio " + std::to_string(*arguments.Audio) + ": " +
                        StreamIdList("audio", record.Audio, AudioEntryCount(record));
      controls.ChooseAudio(*item);
    }
    if (arguments.Subtitle) {
      const auto item = StreamItem(*arguments.Subtitle, record.Subtitle, SubtitleEntryCount(record));
      if (!item) return title + " has no subtitle " + std::to_string(*arguments.Subtitle) + ": " +
                        StreamIdList("subtitle", record.Subtitle, SubtitleEntryCount(record));
      controls.ChooseSubtitle(*item);
    }
    // Deinterlacing is only ever switched on; without the option, each title keeps its own
    // setting.
    if (arguments.Deinterlace) controls.SetDeinterlace(true);
  }
  // Clears the selection once every ticked title has been set.
  catalogue.Select(-1);
  return {};
}

// The handler sets it to the signal's number; any non-zero value asks for a stop.
volatile std::sig_atomic_t gStopSignal = 0;

extern "C" void OnStopSignal(int signal) { gStopSignal = signal; }

// The first Ctrl+C asks for a clean stop; a second one ends the program.
void CatchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  // SA_RESETHAND restores the default action after the first signal, so a second Ctrl+C or SIGTERM
  // ends the process.
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// One progress line: rewritten in place on a terminal, else at most one
// line a second. Other lines go above it.
class TProgressLine {
 public:
  TProgressLine() : terminal_(isatty(STDERR_FILENO) == 1) {}

  void Show(const TProgressFigures& figures) {
    const auto now = std::chrono::steady_clock::now();
    // Off a terminal, the first line always prints; later lines wait at least a second after the
    // last one shown.
    if (!terminal_ && !line_.empty() && now - lastShown_ < std::chrono::seconds(1)) return;
    char percent[8] = "  ...";
    // "%4d%%" fits the eight-byte buffer, for example " 42%"; without a percent figure, the
    // initial "  ..." stays.
    if (figures.Percent) std::snprintf(percent, sizeof percent, "%4d%%", *figures.Percent);
    const std::string previous = line_;
    line_ = std::string(percent) + "  " + SpeedTitle + " " + figures.Speed + "  " + ElapsedTimeTitle + " " +
            figures.Elapsed + "  " + TimeLeftTitle + " " + figures.TimeLeft.value_or(NoFigureYet) + "  " +
            FileSizeTitle + " " + figures.FileSize;
    lastShown_ = now;
    if (!terminal_) {
      std::fprintf(stderr, "%s\n", line_.c_str());
    } else {
      // Blanks over the rest of a longer previous line.
      const std::size_t blanks = previous.size() > line_.size() ? previous.size() - line_.size() : 0;
      std::fprintf(stderr, "\r%s%s", line_.c_str(), std::string(blanks, ' ').c_str());
      onScreen_ = true;
    }
    std::fflush(stderr);
  }

  // A line of its own, above the progress line.
  void Print(const std::string& text) {
    // Overwrites the progress line with spaces and returns to column 0, prints the text, then
    // redraws the progress line below it.
    if (onScreen_) std::fprintf(stderr, "\r%s\r", std::string(line_.size(), ' ').c_str());
    std::fprintf(stderr, "%s\n", text.c_str());
    if (onScreen_) std::fprintf(stderr, "%s", line_.c_str());
    std::fflush(stderr);
  }

  void End() {
    // Ends a terminal line so later output starts on a fresh line; clearing line_ makes the next
    // Show print at once.
    if (onScreen_) std::fputc('\n', stderr);
    onScreen_ = false;
    line_.clear();
  }

 private:
  bool terminal_;
  bool onScreen_ = false;
  std::string line_;
  std::chrono::steady_clock::time_point lastShown_;
};

void PrintError(const std::string& text) { std::fprintf(stderr, "vantora-cli: %s\n", text.c_str()); }

}  // namespace

int RunConvert(const TCliArguments& arguments) {
  TConvertArguments parsed;
  // Usage problems are reported before any library or disc is loaded.
  if (TProblem problem = ParseArguments(arguments, parsed); !problem.empty()) return UsageError("convert: " + problem);
  TGlobalVars vars = StoredChoices();
  if (TProblem problem = ChooseOutput(parsed, vars); !problem.empty()) return UsageError("convert: " + problem);
  std::error_code ignored;
  // Without --output, the document folder is used rather than the stored output folder; a relative
  // --output is resolved against the current directory.
  vars.OutputFileDir = parsed.Output.empty() ? DocumentFolder() : std::filesystem::absolute(parsed.Output, ignored).string();
  // Installed before the libraries and the disc load, so a Ctrl+C during them is caught at the
  // check after ChooseTitles.
  CatchStopSignals();

  TProgressLine progress;
  // Errors only, as scan shows them: the engine's verbose status lines say
  // what the progress line says.
  TFFLogger logger;
  logger.SetLogLevel(llError);
  logger.OnLog = [&progress](void*, uint32_t threadId, TLogLevel level, const std::string& message) {
    // The handler also drops llVerbose messages, should any arrive.
    if (level == llVerbose) return;
    char prefix[32];
    // The prefix is "#<thread>.<level>: ", with the level as its number.
    std::snprintf(prefix, sizeof prefix, "#%u.%d: ", threadId, static_cast<int>(level));
    progress.Print(prefix + message);
  };

  TFFEncoder encoder;
  if (!encoder.LoadLibraries(LibraryFolder())) {
    PrintError(encoder.LastErrorMessage());
    return kExitFailure;
  }
  if (!LoadDvdPlugin(LibraryFolder(), kDvdPluginInit)) {
    PrintError(DvdPluginLastError());
    return kExitFailure;
  }
  RegisterDvdAddressProtocol();

  TTitleCatalogue catalogue;
  if (const TUserNotice notice = catalogue.LoadSource(parsed.Source)) {
    PrintError(notice.Text);
    return kExitFailure;
  }
  if (TProblem problem = ChooseTitles(parsed, catalogue); !problem.empty()) return UsageError("convert: " + problem);
  // A stop requested during loading ends here with status 130, before any output is started.
  if (gStopSignal) return kExitInterrupted;

  std::vector<std::string> log;
  TConversionSinks sinks;
  // Log lines are kept and printed only when the run fails to start.
  sinks.OnLog = [&log](const std::string& line) { log.push_back(line); };
  sinks.OnMessage = [&progress](const TRunMessage& message) {
    // Ends the progress line first, so the message starts on its own line.
    progress.End();
    // The message box's line breaks are "\n\r"; a terminal wants "\n".
    std::string text = message.Text;
    std::erase(text, '\r');
    PrintError(text);
  };
  TConversionRun run(encoder, sinks);
  encoder.OnProgress = [&](void*, PProgressInfo info) {
    // Elapsed time counts from vars.ConvertStartTime.
    const auto elapsed = std::chrono::system_clock::now() - vars.ConvertStartTime;
    progress.Show(ProgressFigures(*info, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed)));
  };

  const TStartResult started = run.Start(vars, catalogue);
  if (started != srStarted) {
    if (started == srNoTitles) PrintError("convert: no title to convert");
    for (const std::string& line : log)
      if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
    return kExitFailure;
  }

  bool stopped = false;
  // Polls every 5 ms, running work queued for the main thread, until the run reports its end; Stop
  // is called only once, on the first signal.
  while (!run.Outcome().RunEnded) {
    MainThread().ProcessPending();
    if (gStopSignal && !stopped) {
      stopped = true;
      run.Stop();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // No progress is drawn after this point, so End below leaves the line finished.
  encoder.OnProgress = nullptr;
  progress.End();

  const TRunOutcome& outcome = run.Outcome();
  if (outcome.Failed) return kExitFailure;  // the message is out already
  // A run that neither finished nor was stopped by the user counts as a failure.
  if (!outcome.Finished && !stopped) {
    PrintError("convert: the conversion ended before the end of its source");
    return kExitFailure;
  }
  // The output path goes to standard output even after a stop, which exits with status 130; a run
  // that finished despite a stop exits with 0.
  std::printf("%s\n", run.OutputPath().c_str());
  std::fflush(stdout);
  return outcome.Finished ? kExitOk : kExitInterrupted;
}
