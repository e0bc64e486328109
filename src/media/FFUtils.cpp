/*
 * Turns library numbers into display text. Error codes become "name: text" through a map built
 * once from four tables: the library's own codes, negated errno values, Windows Sockets codes that
 * reuse errno texts, and the remaining socket codes. Durations in microseconds become
 * hh:mm:ss.mmm. Byte counts become Byte, KB, MB or GB. Media types become stream kind names. All
 * text passes through one 64-byte snprintf helper, and the only state is the lookup map, which is
 * read-only once built.
 */
#include "media/FFUtils.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <unordered_map>

extern "C" {
#include <libavutil/error.h>
}

namespace {

// Pairs a code in the libraries' negative error form with the text ErrorText shows.
struct TErrorEntry {
  // Library codes are taken as defined; errno entries are negated through AVERROR, so ENOENT (2)
  // is stored as -2.
  int Code;
  const char* Text;
};

// Codes the libraries define themselves.
const TErrorEntry LIBRARY_ERRORS[] = {
    {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
    {AVERROR_STREAM_NOT_FOUND, "Stream not found"},
    {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},
    {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
    {AVERROR_FILTER_NOT_FOUND, "Filter not found"},
    {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
    {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg"},
    {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
    {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
    {AVERROR_EOF, "End of file"},
    {AVERROR_EXIT, "Immediate exit requested"},
    {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    {AVERROR_BUG, "Internal bug, should not have happened"},
    {AVERROR_BUG2, "Internal bug, should not have happened"},
    {AVERROR_BUFFER_TOO_SMALL, "Buffer too small"},
    {AVERROR_EXTERNAL, "Generic error in an external library"},
    {AVERROR_OPTION_NOT_FOUND, "Option not found"},
    {AVERROR_UNKNOWN, "Unknown error occurred"},
    {AVERROR_EXPERIMENTAL, "Experimental feature"},
    {AVERROR_INPUT_CHANGED, "Input changed"},
    {AVERROR_OUTPUT_CHANGED, "Output changed"},
    {AVERROR_HTTP_BAD_REQUEST, "Server returned 400 Bad Request"},
    {AVERROR_HTTP_UNAUTHORIZED, "Server returned 401 Unauthorized (authorization failed)"},
    {AVERROR_HTTP_FORBIDDEN, "Server returned 403 Forbidden (access denied)"},
    {AVERROR_HTTP_NOT_FOUND, "Server returned 404 Not Found"},
    {AVERROR_HTTP_OTHER_4XX, "Server returned 4XX Client Error, but not one of 40{0,1,3,4}"},
    {AVERROR_HTTP_SERVER_ERROR, "Server returned 5XX Server Error reply"},
};

// The C library's texts, except where a clearer media-oriented wording is kept.
// 41 and 58 are unused numbers on Linux.
const TErrorEntry ERRNO_ERRORS[] = {
    {AVERROR(EPERM), "Operation not permitted"},
    {AVERROR(ENOENT), "No such file or directory"},
    {AVERROR(ESRCH), "No such process"},
    {AVERROR(EINTR), "Interrupted function call"},
    {AVERROR(EIO), "I/O error"},
    {AVERROR(ENXIO), "No such device or address"},
    {AVERROR(E2BIG), "Argument list too long"},
    {AVERROR(ENOEXEC), "Exec format error"},
    {AVERROR(EBADF), "Bad file number"},
    {AVERROR(ECHILD), "No child processes"},
    {AVERROR(EAGAIN), "Resource temporarily unavailable / Try again"},
    {AVERROR(ENOMEM), "Not enough space / Out of memory"},
    {AVERROR(EACCES), "Permission denied"},
    {AVERROR(EFAULT), "Bad address"},
    {AVERROR(ENOTBLK), "Block device required"},
    {AVERROR(EBUSY), "Device or resource busy"},
    {AVERROR(EEXIST), "File exists"},
    {AVERROR(EXDEV), "Cross-device link"},
    {AVERROR(ENODEV), "No such device"},
    {AVERROR(ENOTDIR), "Not a directory"},
    {AVERROR(EISDIR), "Is a directory"},
    {AVERROR(EINVAL), "Invalid argument / Invalid data found when processing input"},
    {AVERROR(ENFILE), "Too many open files in system / File table overflow"},
    {AVERROR(EMFILE), "Too many open files"},
    {AVERROR(ENOTTY), "Inappropriate I/O control operation / Not a typewriter"},
    {AVERROR(ETXTBSY), "Text file busy"},
    {AVERROR(EFBIG), "File too large"},
    {AVERROR(ENOSPC), "No space left on device"},
    {AVERROR(ESPIPE), "Illegal seek"},
    {AVERROR(EROFS), "Read-only file system"},
    {AVERROR(EMLINK), "Too many links"},
    {AVERROR(EPIPE), "End of file"},
    {AVERROR(EDOM), "Number syntax expected in filename"},
    {AVERROR(ERANGE), "Math result not representable"},
    {AVERROR(EDEADLK), "Resource deadlock would occur"},
    {AVERROR(ENAMETOOLONG), "File name too long"},
    {AVERROR(ENOLCK), "No record locks available"},
    {AVERROR(ENOSYS), "Function not implemented"},
    {AVERROR(ENOTEMPTY), "Directory not empty"},
    {AVERROR(ELOOP), "Too many symbolic links encountered"},
    {AVERROR(ENOMSG), "Unknown format"},
    {AVERROR(EIDRM), "Identifier removed"},
    {AVERROR(ECHRNG), "Channel number out of range"},
    {AVERROR(EL2NSYNC), "Level 2 not synchronized"},
    {AVERROR(EL3HLT), "Level 3 halted"},
    {AVERROR(EL3RST), "Level 3 reset"},
    {AVERROR(ELNRNG), "Link number out of range"},
    {AVERROR(EUNATCH), "Protocol driver not attached"},
    {AVERROR(ENOCSI), "No CSI structure available"},
    {AVERROR(EL2HLT), "Level 2 halted"},
    {AVERROR(EBADE), "Invalid exchange"},
    {AVERROR(EBADR), "Invalid request descriptor"},
    {AVERROR(EXFULL), "Exchange full"},
    {AVERROR(ENOANO), "No anode"},
    {AVERROR(EBADRQC), "Invalid request code"},
    {AVERROR(EBADSLT), "Invalid slot"},
    {AVERROR(EBFONT), "Bad font file format"},
    {AVERROR(ENOSTR), "Device not a stream"},
    {AVERROR(ENODATA), "No data available"},
    {AVERROR(ETIME), "Timer expired"},
    {AVERROR(ENOSR), "Out of streams resources"},
    {AVERROR(ENONET), "Machine is not on the network"},
    {AVERROR(ENOPKG), "Package not installed"},
    {AVERROR(EREMOTE), "Object is remote"},
    {AVERROR(ENOLINK), "Link has been severed"},
    {AVERROR(EADV), "Advertise error"},
    {AVERROR(ESRMNT), "Srmount error"},
    {AVERROR(ECOMM), "Communication error on send"},
    {AVERROR(EPROTO), "Protocol error"},
    {AVERROR(EMULTIHOP), "Multihop attempted"},
    {AVERROR(EDOTDOT), "RFS specific error"},
    {AVERROR(EBADMSG), "Not a data message"},
    {AVERROR(EOVERFLOW), "Value too large for defined data type"},
    {AVERROR(ENOTUNIQ), "Name not unique on network"},
    {AVERROR(EBADFD), "File descriptor in bad state"},
    {AVERROR(EREMCHG), "Remote address changed"},
    {AVERROR(ELIBACC), "Can not access a needed shared library"},
    {AVERROR(ELIBBAD), "Accessing a corrupted shared library"},
    {AVERROR(ELIBSCN), ".lib section in a.out corrupted"},
    {AVERROR(ELIBMAX), "Attempting to link in too many shared libraries"},
    {AVERROR(ELIBEXEC), "Cannot exec a shared library directly"},
    {AVERROR(EILSEQ), "Illegal byte sequence"},
    {AVERROR(ERESTART), "Interrupted system call should be restarted"},
    {AVERROR(ESTRPIPE), "Streams pipe error"},
    {AVERROR(EUSERS), "Too many users"},
    {AVERROR(ENOTSOCK), "Socket operation on non-socket"},
    {AVERROR(EDESTADDRREQ), "Destination address required"},
    {AVERROR(EMSGSIZE), "Message too long"},
    {AVERROR(EPROTOTYPE), "Protocol wrong type for socket"},
    {AVERROR(ENOPROTOOPT), "Protocol not available"},
    {AVERROR(EPROTONOSUPPORT), "Protocol not supported"},
    {AVERROR(ESOCKTNOSUPPORT), "Socket type not supported"},
    {AVERROR(EOPNOTSUPP), "Operation not supported on transport endpoint"},
    {AVERROR(EPFNOSUPPORT), "Protocol family not supported"},
    {AVERROR(EAFNOSUPPORT), "Address family not supported by protocol"},
    {AVERROR(EADDRINUSE), "Address already in use"},
    {AVERROR(EADDRNOTAVAIL), "Cannot assign requested address"},
    {AVERROR(ENETDOWN), "Network is down"},
    {AVERROR(ENETUNREACH), "Network is unreachable"},
    {AVERROR(ENETRESET), "Network dropped connection because of reset"},
    {AVERROR(ECONNABORTED), "Software caused connection abort"},
    {AVERROR(ECONNRESET), "Connection reset by peer"},
    {AVERROR(ENOBUFS), "No buffer space available"},
    {AVERROR(EISCONN), "Transport endpoint is already connected"},
    {AVERROR(ENOTCONN), "Transport endpoint is not connected"},
    {AVERROR(ESHUTDOWN), "Cannot send after transport endpoint shutdown"},
    {AVERROR(ETOOMANYREFS), "Too many references: cannot splice"},
    {AVERROR(ETIMEDOUT), "Connection timed out"},
    {AVERROR(ECONNREFUSED), "Connection refused"},
    {AVERROR(EHOSTDOWN), "Host is down"},
    {AVERROR(EHOSTUNREACH), "No route to host"},
    {AVERROR(EALREADY), "Operation already in progress"},
    {AVERROR(EINPROGRESS), "Operation now in progress"},
    {AVERROR(ESTALE), "Stale NFS file handle"},
    {AVERROR(EUCLEAN), "Structure needs cleaning"},
    {AVERROR(ENOTNAM), "Not a XENIX named type file"},
    {AVERROR(ENAVAIL), "No XENIX semaphores available"},
    {AVERROR(EISNAM), "Is a named type file"},
    {AVERROR(EREMOTEIO), "Remote I/O error"},
    {AVERROR(EDQUOT), "Quota exceeded"},
    {AVERROR(ENOMEDIUM), "No medium found"},
    {AVERROR(EMEDIUMTYPE), "Wrong medium type"},
    {AVERROR(ECANCELED), "Operation Canceled"},
    {AVERROR(ENOKEY), "Required key not available"},
    {AVERROR(EKEYEXPIRED), "Key has expired"},
    {AVERROR(EKEYREVOKED), "Key has been revoked"},
    {AVERROR(EKEYREJECTED), "Key was rejected by service"},
    {AVERROR(EOWNERDEAD), "Owner died"},
    {AVERROR(ENOTRECOVERABLE), "State not recoverable"},
};

// Windows Sockets codes that stand for an errno take that errno's text.
struct TSocketErrno {
  // Code is the negated socket error number. Errno is a positive errno whose AVERROR form must be
  // in ERRNO_ERRORS.
  int Code;
  int Errno;
};

// Each Errno here needs an entry in ERRNO_ERRORS; otherwise the at() call while building the map
// throws std::out_of_range.
const TSocketErrno SOCKET_ERRNOS[] = {
    {-10004, EINTR},        {-10009, EBADF},           {-10013, EACCES},         {-10014, EFAULT},
    {-10022, EINVAL},       {-10024, EMFILE},          {-10036, EINPROGRESS},    {-10037, EALREADY},
    {-10038, ENOTSOCK},     {-10039, EDESTADDRREQ},    {-10040, EMSGSIZE},       {-10041, EPROTOTYPE},
    {-10042, ENOPROTOOPT},  {-10043, EPROTONOSUPPORT}, {-10044, ESOCKTNOSUPPORT}, {-10045, EOPNOTSUPP},
    {-10046, EPFNOSUPPORT}, {-10047, EAFNOSUPPORT},    {-10048, EADDRINUSE},     {-10049, EADDRNOTAVAIL},
    {-10050, ENETDOWN},     {-10051, ENETUNREACH},     {-10052, ENETRESET},      {-10053, ECONNABORTED},
    {-10054, ECONNRESET},   {-10055, ENOBUFS},         {-10056, EISCONN},        {-10057, ENOTCONN},
    {-10058, ESHUTDOWN},    {-10059, ETOOMANYREFS},    {-10060, ETIMEDOUT},      {-10061, ECONNREFUSED},
    {-10062, ELOOP},        {-10063, ENAMETOOLONG},    {-10064, EHOSTDOWN},      {-10065, EHOSTUNREACH},
    {-10066, ENOTEMPTY},    {-10068, EUSERS},          {-10069, EDQUOT},         {-10070, ESTALE},
    {-10071, EREMOTE},
};

// The rest have no errno counterpart and are named by their constant.
const TErrorEntry SOCKET_ERRORS[] = {
    {-10035, "WSAEWOULDBLOCK"},       {-10067, "WSAEPROCLIM"},
    {-10091, "WSASYSNOTREADY"},       {-10092, "WSAVERNOTSUPPORTED"},
    {-10093, "WSANOTINITIALISED"},    {-10101, "WSAEDISCON"},
    {-10102, "WSAENOMORE"},           {-10103, "WSAECANCELLED"},
    {-10104, "WSAEINVALIDPROCTABLE"}, {-10105, "WSAEINVALIDPROVIDER"},
    {-10106, "WSAEPROVIDERFAILEDINIT"}, {-10107, "WSASYSCALLFAILURE"},
    {-10108, "WSASERVICE_NOT_FOUND"}, {-10109, "WSATYPE_NOT_FOUND"},
    {-10110, "WSA_E_NO_MORE"},        {-10111, "WSA_E_CANCELLED"},
    {-10112, "WSAEREFUSED"},          {-11001, "WSAHOST_NOT_FOUND"},
    {-11002, "WSATRY_AGAIN"},         {-11003, "WSANO_RECOVERY"},
    {-11004, "WSANO_DATA"},
};

using TErrorTexts = std::unordered_map<int, const char*>;

// The order of the loops matters: emplace never replaces a key, so for a code listed twice the
// first table wins. ERRNO_ERRORS must also be in place before SOCKET_ERRNOS looks up its texts.
TErrorTexts BuildErrorTexts() {
  TErrorTexts texts;
  for (const auto& entry : LIBRARY_ERRORS) texts.emplace(entry.Code, entry.Text);
  for (const auto& entry : ERRNO_ERRORS) texts.emplace(entry.Code, entry.Text);
  // The socket code gets the same text pointer as its errno, so "-10054" and AVERROR(ECONNRESET)
  // read alike.
  for (const auto& entry : SOCKET_ERRNOS) texts.emplace(entry.Code, texts.at(AVERROR(entry.Errno)));
  for (const auto& entry : SOCKET_ERRORS) texts.emplace(entry.Code, entry.Text);
  return texts;
}

const TErrorTexts& ErrorTexts() {
  // Built on the first call; static initialisation is thread-safe. If building throws, the
  // exception reaches the caller and the next call tries again.
  static const TErrorTexts texts = BuildErrorTexts();
  return texts;
}

// An abbreviated function template. Output longer than 63 characters is cut by snprintf.
std::string Printf(const char* format, auto... args) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

// In the order of AVMediaType's values 0 to 4 (video, audio, data, subtitle, attachment).
const char* const STREAM_KIND_NAMES[] = {"Video", "Audio", "Data", "Subtitle", "Attachment"};

}  // namespace

// For example, ("open", AVERROR(ENOENT)) gives "open: No such file or directory".
std::string ErrorText(const std::string& name, int code) {
  const auto& texts = ErrorTexts();
  auto found = texts.find(code);
  // A code in none of the tables is shown by number, as in "open: Error number … occurred".
  std::string text = found != texts.end() ? found->second : Printf("Error number %d occurred", code);
  return name + ": " + text;
}

std::string FormatDuration(int64_t microseconds) {
  // The library's no-timestamp sentinel is INT64_MIN, so handling it first means the negation
  // below never meets that value.
  if (microseconds == AV_NOPTS_VALUE) return "N/A";
  // Negative values (a stream starting before zero) keep their sign once, in front.
  const char* sign = microseconds < 0 ? "-" : "";
  // The magnitude is taken in unsigned arithmetic to avoid signed overflow.
  uint64_t rest = microseconds < 0 ? 0 - static_cast<uint64_t>(microseconds) : static_cast<uint64_t>(microseconds);
  // For example, 3723004000 gives milliseconds 3723004 % 1000 = 4 and seconds 3723.
  uint64_t milliseconds = rest / 1000 % 1000;
  uint64_t seconds = rest / 1000000;
  // "%.2" on an integer pads with zeros to at least two digits, so 3723 s with 4 ms gives
  // "01:02:03.004". Hours do not wrap: 90000 s gives "25:00:00.000".
  return Printf("%s%.2" PRIu64 ":%.2" PRIu64 ":%.2" PRIu64 ".%.3" PRIu64, sign, seconds / 3600, seconds / 60 % 60,
                seconds % 60, milliseconds);
}

std::string FormatFileSize(int64_t bytes) {
  // Binary units: 1 KB is 1024 bytes.
  constexpr int64_t KB = 1024, MB = KB * 1024, GB = MB * 1024;
  double value = static_cast<double>(bytes);
  // The comparisons use <=, so exactly 1024 bytes stays "1024 Byte"; zero and negative counts also
  // print as bytes.
  if (bytes <= KB) return Printf("%" PRId64 " Byte", bytes);
  // For example, 1536 gives "1.50 KB", and exactly 1048576 gives "1024.00 KB".
  if (bytes <= MB) return Printf("%.2f KB", value / KB);
  if (bytes <= GB) return Printf("%.2f MB", value / MB);
  // GB is the largest unit, so 2 TiB prints as "2048.00 GB".
  return Printf("%.2f GB", value / GB);
}

const char* StreamKindName(AVMediaType kind) {
  int index = static_cast<int>(kind);
  // AVMEDIA_TYPE_UNKNOWN (-1) and AVMEDIA_TYPE_NB, like any value past the table, give "Unknown".
  if (index < 0 || index >= static_cast<int>(std::size(STREAM_KIND_NAMES))) return "Unknown";
  return STREAM_KIND_NAMES[index];
}
