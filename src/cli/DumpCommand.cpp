// vantora-cli dump ADDRESS OUTPUT: copies the program stream behind a source
// address ("opendvd:...") or any readable name into a new file, or to
// standard output with "-". An existing file is never overwritten.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/FileText.h"
#include "app/Folders.h"
#include "cli/CliCommand.h"
#include "dvd/DvdAddress.h"
#include "dvd/DvdPlugin.h"
#include "media/FFLoad.h"
#include "media/FFLog.h"
#include "media/FFUtils.h"
#include "media/MediaOpen.h"

extern "C" {
#include <libavformat/avio.h>
}

// Bytes asked of each avio_read call, and the size of the buffer: 1 MiB, so memory stays the same
// whatever the stream length.
constexpr int kChunk = 1 << 20;

// Returns kExitOk, kExitFailure, or UsageError's status for a wrong argument count; each failure
// prints one line to standard error.
int RunDump(const TCliArguments& arguments) {
  if (arguments.size() != 2) return UsageError("dump: ADDRESS and OUTPUT expected");
  const std::string& address = arguments[0];
  const std::string& output = arguments[1];

  TFFLogger logger;
  logger.SetLogLevel(llError);
  logger.OnLog = [](void*, uint32_t threadId, TLogLevel level, const std::string& message) {
    std::fprintf(stderr, "#%u.%d: %s\n", threadId, static_cast<int>(level), message.c_str());
  };

  std::string error;
  // The libraries are loaded only when not already loaded; the plug-in and the address protocol
  // are set up before OpenMediaIO is given the address.
  if (!LibrariesLoaded() && !LoadLibraries(LibraryFolder(), error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kExitFailure;
  }
  if (!LoadDvdPlugin(LibraryFolder(), kDvdPluginInit)) {
    std::fprintf(stderr, "%s\n", DvdPluginLastError().c_str());
    return kExitFailure;
  }
  RegisterDvdAddressProtocol();

  AVIOContext* input = nullptr;
  std::string detail;
  if (const int result = OpenMediaIO(&input, address, AVIO_FLAG_READ, nullptr, &detail); result < 0) {
    // OpenMediaIO's own detail text is preferred; only when it is empty is a message built from
    // the error code.
    std::fprintf(stderr, "%s\n", detail.empty() ? ErrorText(address, result).c_str() : detail.c_str());
    return kExitFailure;
  }

  int fd = STDOUT_FILENO;
  if (output != "-") {
    // O_EXCL makes open fail with EEXIST when the file already exists, which keeps the
    // never-overwrite rule; the 0644 mode is further narrowed by the umask.
    fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::fprintf(stderr, "%s: %s\n", output.c_str(), std::strerror(errno));
      // The input is closed on this early return too, since the cleanup below is skipped.
      CloseMediaIO(&input);
      return kExitFailure;
    }
  }

  std::vector<unsigned char> buffer(kChunk);
  int status = kExitOk;
  for (;;) {
    const int got = avio_read(input, buffer.data(), kChunk);
    // AVERROR_EOF or zero bytes ends the copy as a success; any other negative value is a read
    // error.
    if (got == AVERROR_EOF || got == 0) break;
    if (got < 0) {
      std::fprintf(stderr, "%s\n", ErrorText(address, got).c_str());
      status = kExitFailure;
      break;
    }
    // A failed write ends the loop; what was written before stays in the file.
    if (!WriteAll(fd, buffer.data(), static_cast<size_t>(got))) {
      std::fprintf(stderr, "%s: %s\n", output.c_str(), std::strerror(errno));
      status = kExitFailure;
      break;
    }
  }
  CloseMediaIO(&input);
  // Standard output is left open. A close error fails the run only when the copy itself succeeded,
  // so the first error is the one reported.
  if (fd != STDOUT_FILENO && ::close(fd) != 0 && status == kExitOk) {
    std::fprintf(stderr, "%s: %s\n", output.c_str(), std::strerror(errno));
    status = kExitFailure;
  }
  return status;
}
