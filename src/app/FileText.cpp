/*
 * Whole-file POSIX input and output. ReadFileText reads a file in chunks into one string.
 * WriteFileAtomically writes a uniquely named temporary file beside the real target, copies the
 * old permissions, flushes the data, renames the file over the target and then flushes the folder.
 * Interrupted calls are retried, and errors come back as strerror text.
 */
#include "app/FileText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

std::string SystemText(int error) { return std::strerror(error); }

// "a.ini" gives ".", "/a.ini" gives "/", and "x/y/a.ini" gives "x/y".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Where the new content must go: the file itself, or what its link points at.
std::string ResolvedTarget(const std::string& path) {
  struct stat info;
  // Only a symbolic link is resolved. A regular file, a missing path, or a link that realpath
  // cannot resolve is used as given, so in that last case the link itself gets replaced.
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

// Creates a fresh file beside the target; the name is unique to this process
// and call so that two saves never share one temporary file.
int CreateTemporary(const std::string& target, std::string& name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For example "s.ini.tmp-1234-0". The counter is atomic, so threads get different numbers.
    // Because of O_EXCL, a leftover file of the same name just moves on to the next number, while
    // any other error returns at once with errno still set.
    name = target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  // This is reached only after 100 names in a row already existed.
  errno = EEXIST;
  return -1;
}

void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // best effort: the rename is already visible
  close(fd);
}

}  // namespace

// write may accept fewer bytes than asked, so the pointer and the count move on by what it
// returned.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, next, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    next += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Reads 64 KiB at a time until read returns 0. errno is saved before close, because close may
// change it.
TResult<std::string> ReadFileText(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return TResult<std::string>::Failure(SystemText(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      return TResult<std::string>::Failure(SystemText(error));
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

// The steps run in a fixed order. Permissions are set first and the data is written and fsynced
// before the rename, so the new name never shows partial content. The first failing step's errno
// is reported, the temporary file is unlinked, and the target stays untouched.
TResult<void> WriteFileAtomically(const std::string& path, const std::string& text) {
  const std::string target = ResolvedTarget(path);
  std::string temporary;
  const int fd = CreateTemporary(target, temporary);
  if (fd < 0) return TResult<void>::Failure(SystemText(errno));

  struct stat old;
  bool ok = true;
  // Without a regular existing target, the new file keeps the 0666-minus-umask mode it was created
  // with.
  if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ok = fchmod(fd, old.st_mode & 07777) == 0;
  ok = ok && WriteAll(fd, text.data(), text.size()) && fsync(fd) == 0;
  int error = ok ? 0 : errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temporary.c_str(), target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    return TResult<void>::Failure(SystemText(error));
  }
  // Failures here are ignored.
  SyncFolder(FolderOf(target));
  return {};
}
