#pragma once
// The commands of vantora-cli: each one takes its own arguments (after the
// command name) and returns the process's exit status.
#include <string>
#include <vector>

using TCliArguments = std::vector<std::string>;

// Exit statuses shared by the commands.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// A run stopped by Ctrl+C (128 + SIGINT, as shells report it).
constexpr int kExitInterrupted = 130;

struct TCliCommand {
  const char* Name;
  const char* Usage;  // the arguments, as the usage text shows them
  const char* Summary;
  int (*Run)(const TCliArguments& arguments);
};

int RunScan(const TCliArguments& arguments);
int RunDump(const TCliArguments& arguments);
int RunFormats(const TCliArguments& arguments);
int RunConvert(const TCliArguments& arguments);

// Prints the usage text to standard error and returns kExitUsage.
int UsageError(const std::string& problem);
