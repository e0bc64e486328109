#include "media/UnicodeProtocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "media/MediaOpen.h"

namespace {

constexpr size_t kUnicodePrefixLength = sizeof(kUnicodeAddressPrefix) - 1;

constexpr std::array<std::string_view, 8> kPassThroughProtocols = {"unicode", "stream", "gopher", "http",
                                                                   "pipe",    "rtp",    "tcp",    "udp"};

// open(2) flags per open mode; the file stays readable by other processes.
constexpr std::array<int, 3> kOpenFlags = {
    O_RDONLY | O_CLOEXEC,
    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
    O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC,
};
constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask, as for any new file

class TUnicodeFileStream : public TAddressStream {
 public:
  explicit TUnicodeFileStream(int fd) : fd_(fd) {}
  ~TUnicodeFileStream() override { Close(); }

  int Read(uint8_t* buffer, int size) override {
    ssize_t count;
    do count = ::read(fd_, buffer, static_cast<size_t>(size));
    while (count < 0 && errno == EINTR);
    return count < 0 ? AVERROR(errno) : static_cast<int>(count);
  }

  int Write(const uint8_t* buffer, int size) override {
    int done = 0;
    while (done < size) {
      ssize_t count = ::write(fd_, buffer + done, static_cast<size_t>(size - done));
      if (count < 0) {
        if (errno == EINTR) continue;
        return AVERROR(errno);
      }
      done += static_cast<int>(count);
    }
    return done;
  }

  int64_t Seek(int64_t offset, int whence) override {
    if (whence == AVSEEK_SIZE) {
      struct stat info;
      return ::fstat(fd_, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
    }
    off_t position = ::lseek(fd_, static_cast<off_t>(offset), whence);
    return position < 0 ? AVERROR(errno) : static_cast<int64_t>(position);
  }

  int Close() override {
    if (fd_ < 0) return 0;
    int result = ::close(fd_) == 0 ? 0 : AVERROR(errno);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

class TUnicodeProtocol : public TAddressProtocol {
 public:
  std::string Prefix() const override { return kUnicodeAddressPrefix; }

  int Open(const std::string& address, TAddressOpenMode mode, std::unique_ptr<TAddressStream>& stream,
           std::string& error) override {
    const std::string fileName = NameFromLibrary(address);
    int fd = ::open(fileName.c_str(), kOpenFlags.at(mode), kNewFileMode);
    if (fd < 0) {
      // The real cause, not a fixed "not found": a refused permission must
      // not read as a missing file.
      int code = errno;
      error = std::strerror(code);
      return AVERROR(code);
    }
    stream = std::make_unique<TUnicodeFileStream>(fd);
    return 0;
  }
};

// Well-formed UTF-8 sequences by lead byte: the sequence length and the
// range allowed for the second byte, which rules out overlong forms,
// surrogates and code points above U+10FFFF.
struct TUtf8Lead {
  unsigned char first, last;
  size_t length;
  unsigned char secondLow, secondHigh;
};
constexpr std::array<TUtf8Lead, 8> kUtf8Leads = {{
    {0xC2, 0xDF, 2, 0x80, 0xBF},
    {0xE0, 0xE0, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F},
    {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF},
    {0xF4, 0xF4, 4, 0x80, 0x8F},
}};

// Length of the sequence that starts at text[i], 0 when it is malformed.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  if (byte(i) < 0x80) return 1;
  for (const auto& lead : kUtf8Leads) {
    if (byte(i) < lead.first || byte(i) > lead.last) continue;
    if (i + lead.length > text.size()) return 0;
    if (byte(i + 1) < lead.secondLow || byte(i + 1) > lead.secondHigh) return 0;
    for (size_t k = 2; k < lead.length; ++k)
      if ((byte(i + k) & 0xC0) != 0x80) return 0;
    return lead.length;
  }
  return 0;
}

}  // namespace

bool IsUnicodeAddress(const std::string& text) {
  return text.size() > kUnicodePrefixLength && text.compare(0, kUnicodePrefixLength, kUnicodeAddressPrefix) == 0;
}

bool HasPassThroughPrefix(const std::string& name) {
  const size_t colon = name.find(':');
  if (colon == std::string::npos) return false;
  const std::string_view protocol(name.data(), colon);
  for (auto known : kPassThroughProtocols)
    if (protocol == known) return true;
  return false;
}

bool IsValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    size_t length = Utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string NameForLibrary(const std::string& name) {
  if (HasPassThroughPrefix(name)) return name;
  // The libraries' narrow interface is UTF-8 here: only a name that is not
  // valid UTF-8 would not survive as text, so it travels inside the address,
  // whose protocol hands its bytes to the file system untouched.
  if (IsValidUtf8(name)) return name;
  return kUnicodeAddressPrefix + name;
}

std::string NameFromLibrary(const std::string& text) {
  if (IsUnicodeAddress(text)) return text.substr(kUnicodePrefixLength);
  return text;
}

void RegisterUnicodeProtocol() { RegisterAddressProtocol(std::make_shared<TUnicodeProtocol>()); }
