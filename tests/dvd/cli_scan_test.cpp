// vantora-cli scan, run as a process: the JSON and the text report against
// the sample discs' manifest, the failures and their exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "dvd/DvdPlugin.h"
#include "dvd/SampleManifest.h"
#include "dvd/TitleCatalogue.h"

namespace {

namespace fs = std::filesystem;

// The directory macro is joined to the literal at compile time, so it has to end in a path
// separator.
const std::string kCli = VANTORA_BIN_DIR "vantora-cli";

struct TRun {
  // A status of -1 marks a program that did not exit normally.
  int status = -1;
  std::string out;
  std::string err;
};

// The text is wrapped in single quotes for the shell; an embedded quote ends the quoting, is
// escaped and then reopens it, so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The whole file is read in binary mode, so the output bytes are compared unchanged.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class TTempFolder {
 public:
  TTempFolder() {
    char pattern[] = "/tmp/vantora-cli-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in a writable buffer, and the resulting folder is removed
    // together with its contents by the destructor.
    path_ = mkdtemp(pattern);
  }
  ~TTempFolder() { fs::remove_all(path_); }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

TRun RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  TTempFolder temp;
  std::string command = Quote(program);
  for (const std::string& argument : arguments) command += " " + Quote(argument);
  // Stdout and stderr go to files in a private temporary folder, and they are read before that
  // folder is deleted when the function returns.
  command += " >" + Quote(temp.Path() / "out") + " 2>" + Quote(temp.Path() / "err");
  TRun run;
  const int raw = std::system(command.c_str());
  // std::system returns a wait status, and only a normal exit yields an exit code.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = ReadFile(temp.Path() / "out");
  run.err = ReadFile(temp.Path() / "err");
  return run;
}

// A trailing newline does not add an empty last line, so the result can be compared with the
// catalogue's report lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// These tables map the manifest's format codes and language codes to the numbers and names the
// JSON output uses.
const std::map<std::string, int> kAudioTypes = {{"ac3", 4}, {"mp2", 3}, {"lpcm", 6}};
const std::map<std::string, std::string> kLanguageNames = {{"en", "English"}, {"de", "German"}, {"fr", "French"}};

// Lengths may differ by up to 0.05 s. A norm other than PAL is expected as 1, and an aspect other
// than 4:3 as 1. Each count is asserted before its array is indexed, so a mismatch stops the check
// before any out-of-range read.
void ExpectTitleMatches(const TJson& got, const TJson& want) {
  SCOPED_TRACE("title " + std::to_string(want["title"].integer()));
  ASSERT_FALSE(got.IsNull());
  EXPECT_NEAR(got["Length"].num(), want["length"].num(), 0.05);
  EXPECT_EQ(got["VideoType"].integer(), 2);
  EXPECT_EQ(got["Width"].integer(), want["width"].integer());
  EXPECT_EQ(got["Height"].integer(), want["height"].integer());
  EXPECT_EQ(got["Norm"].integer(), want["norm"].str() == "PAL" ? 0 : 1);
  EXPECT_EQ(got["Aspect"].integer(), want["aspect"].str() == "4:3" ? 0 : 1);
  EXPECT_EQ(got["IsValid"].integer(), 1);

  ASSERT_EQ(got["ChapterCount"].integer(), static_cast<int>(want["chapters"].size()));
  ASSERT_EQ(got["ChapterLength"].size(), want["chapters"].size());
  for (std::size_t k = 0; k < want["chapters"].size(); ++k)
    EXPECT_NEAR(got["ChapterLength"][k].num(), want["chapters"][k].num(), 0.05) << "chapter " << k + 1;

  ASSERT_EQ(got["AudioCount"].integer(), static_cast<int>(want["audio"].size()));
  ASSERT_EQ(got["Audio"].size(), want["audio"].size());
  for (std::size_t j = 0; j < want["audio"].size(); ++j) {
    const TJson& audio = got["Audio"][j];
    const TJson& authored = want["audio"][j];
    EXPECT_EQ(audio["Type"].integer(), kAudioTypes.at(authored["format"].str()));
    EXPECT_EQ(audio["ID"].integer(), authored["stream_id"].integer());
    EXPECT_EQ(audio["SampleRate"].integer(), authored["sample_rate"].integer());
    EXPECT_EQ(audio["Channels"].integer(), authored["channels"].integer());
    EXPECT_EQ(audio["LangCode"].str(), authored["language"].str());
    EXPECT_EQ(audio["LangName"].str(), kLanguageNames.at(authored["language"].str()));
  }

  ASSERT_EQ(got["SubtitleCount"].integer(), static_cast<int>(want["subtitles"].size()));
  ASSERT_EQ(got["Subtitle"].size(), want["subtitles"].size());
  for (std::size_t j = 0; j < want["subtitles"].size(); ++j) {
    const TJson& subtitle = got["Subtitle"][j];
    EXPECT_EQ(subtitle["Type"].integer(), 7);
    EXPECT_EQ(subtitle["ID"].integer(), want["subtitles"][j]["stream_id"].integer());
    EXPECT_EQ(subtitle["LangCode"].str(), want["subtitles"][j]["language"].str());
  }
}

}  // namespace

TEST(CliScan, JsonAgreesWithTheAuthoredDiscs) {
  for (const TJson& disc : SampleManifest()["discs"].Items)
    for (const std::string& source : SampleSources(disc)) {
      SCOPED_TRACE(source);
      const TRun run = RunProgram(kCli, {"scan", "--json", source});
      ASSERT_EQ(run.status, 0) << run.err;
      const TJson titles = ParseJson(run.out);
      ASSERT_EQ(titles.Kind, TJson::Array);
      ASSERT_EQ(titles.size(), disc["titles"].size());
      for (std::size_t i = 0; i < titles.size(); ++i) ExpectTitleMatches(titles[i], disc["titles"][i]);
    }
}

// For every source, the CLI's plain-text output must be exactly the report the catalogue logs for
// that same source, line for line, and must not mention the underlying reader library.
TEST(CliScan, TextIsTheTitleReportAndNothingElse) {
  ASSERT_TRUE(LoadDvdPlugin(kPluginFolder, kDvdPluginInit)) << DvdPluginLastError();
  for (const TJson& disc : SampleManifest()["discs"].Items)
    for (const std::string& source : SampleSources(disc)) {
      SCOPED_TRACE(source);
      std::vector<std::string> report;
      TTitleCatalogue catalogue;
      catalogue.OnLog = [&](const std::string& line) { report.push_back(line); };
      ASSERT_FALSE(catalogue.LoadSource(source));

      const TRun run = RunProgram(kCli, {"scan", source});
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(Lines(run.out), report);
      EXPECT_EQ(run.out.find("libdvdread"), std::string::npos);
    }
}

// Both an empty folder and a missing file exit with a nonzero status other than 2, which is kept
// for usage errors. Stdout stays empty and the notice text goes to stderr.
TEST(CliScan, SourceWithoutTitlesFails) {
  TTempFolder empty;
  for (const std::string& source : {empty.Path().string(), std::string("/nonexistent/disc.iso")}) {
    const TRun run = RunProgram(kCli, {"scan", "--json", source});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.status, 2);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find("No DVD title(s) found. Maybe not a valid DVD."), std::string::npos) << run.err;
  }
}

TEST(CliScan, PluginThatDoesNotLoadFailsWithItsText) {
  TTempFolder folder;
  // A copy of the binary in a fresh folder finds no plugin, and the error names lib/dvddec.so
  // under the copy's own folder.
  const fs::path program = folder.Path() / "vantora-cli";
  fs::copy_file(kCli, program);
  const std::string source = SampleSources(SampleDisc("pal_ntsc"))[0];

  TRun run = RunProgram(program, {"scan", source});
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(run.out.empty());
  EXPECT_NE(run.err.find("Load library " + (folder.Path() / "lib/dvddec.so").string() + " error: "), std::string::npos)
      << run.err;

  fs::create_directory(folder.Path() / "lib");
  // Next, a plugin that loads but lacks the version function fails with an error naming that
  // function.
  fs::copy_file(VANTORA_BIN_DIR "test-plugins/no-libversion/dvddec.so", folder.Path() / "lib/dvddec.so");
  run = RunProgram(program, {"scan", source});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("Load function DVDGetLibVersion@dvddec.so error: "), std::string::npos) << run.err;
}

TEST(CliScan, BadArgumentsGiveTheUsage) {
  // Every malformed command line exits with status 2, prints the usage to stderr and writes
  // nothing to stdout, while --help prints the usage to stdout and exits 0.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"scan"}, {"scan", "--json"}, {"scan", "--bogus", "/x"}, {"scan", "/a", "/b"}, {"frobnicate"}};
  for (const auto& arguments : cases) {
    const TRun run = RunProgram(kCli, arguments);
    EXPECT_EQ(run.status, 2) << testing::PrintToString(arguments);
    EXPECT_NE(run.err.find("usage: vantora-cli"), std::string::npos);
    EXPECT_TRUE(run.out.empty());
  }
  const TRun help = RunProgram(kCli, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("scan [--json] SOURCE"), std::string::npos);
}
