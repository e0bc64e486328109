#pragma once
// The one way in and out for every input and output of the engine and the
// player. FFmpeg offers no public protocol registration, so the runtime keeps
// its own registry of address prefixes ("unicode:utf8:", the DVD reader's
// "opendvd:"): a name that starts with a registered prefix is served by that
// protocol through a custom AVIOContext; any other name goes to libavformat's
// own protocols. Every context opened here carries the interrupt dispatcher,
// so the check a thread has registered can abandon its blocking calls.
//
// All results are 0 or a negative FFmpeg error code, ready for ErrorText.
extern "C" {
#include <libavformat/avformat.h>
}
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// How a protocol is asked to open an address.
enum TAddressOpenMode {
  omRead = 0,       // an existing file, for reading
  omWrite = 1,      // created or truncated, for writing
  omReadWrite = 2,  // created or truncated, for reading and writing
};

// What a protocol knows about the input it serves beyond its bytes, for the
// engine and the player to act on (the DVD reader tells the exact duration
// and which streams and channels the title's choices keep). A field left at
// its default was not told.
struct TInputProperties {
  int64_t Duration = AV_NOPTS_VALUE;  // microseconds
  int AudioStreamId = -1;             // stream id of the one audio stream to keep
  int SubtitleStreamId = -1;          // stream id of the subpicture stream to burn in
  int Deinterlace = -1;               // 1 deinterlace, 0 do not
  int AudioChannels = -1;             // channels to deliver
  // The subpicture colours as the dvd_subtitle decoder's "palette" option
  // takes them: 16 "rrggbb" values joined by ","; empty when not told.
  std::string SubtitlePalette;
};

// One opened address. The opener calls it from the thread that uses the
// context; it needs no locking of its own.
class TAddressStream {
 public:
  virtual ~TAddressStream() = default;
  // Bytes read (up to size), 0 at the end, or a negative error code.
  virtual int Read(uint8_t* buffer, int size) = 0;
  // Writes all size bytes: size, or a negative error code.
  virtual int Write(const uint8_t* buffer, int size) = 0;
  // whence SEEK_SET, SEEK_CUR or SEEK_END: the new position; AVSEEK_SIZE:
  // the size, without moving. A negative error code on failure.
  virtual int64_t Seek(int64_t offset, int whence) = 0;
  // Called once, before the stream is destroyed: 0 or a negative error code.
  virtual int Close() = 0;
  // Fixed once the stream is open: it may be asked from any thread.
  virtual TInputProperties Properties() const { return {}; }
};

// Serves every name that starts with its prefix.
class TAddressProtocol {
 public:
  virtual ~TAddressProtocol() = default;
  virtual std::string Prefix() const = 0;
  // 0 with the stream set, or a negative error code; error may receive a
  // text that says more than the code.
  virtual int Open(const std::string& address, TAddressOpenMode mode, std::unique_ptr<TAddressStream>& stream,
                   std::string& error) = 0;
};

// Adds the protocol unless one with the same prefix is registered already
// (that one stays); true when added. Safe from any thread.
bool RegisterAddressProtocol(std::shared_ptr<TAddressProtocol> protocol);
// Removes the protocol of that prefix (a plug-in must do so before its code
// goes away); true when there was one. Streams already open keep working.
bool UnregisterAddressProtocol(const std::string& prefix);
// The protocol whose prefix starts the name and is followed by at least one
// more byte (the longest prefix when several match), or nullptr.
std::shared_ptr<TAddressProtocol> FindAddressProtocol(const std::string& name);
std::vector<std::string> RegisteredAddressPrefixes();

// The callback every opened context carries.
AVIOInterruptCB MediaInterruptCallback();

// A byte stream. flags: AVIO_FLAG_READ, AVIO_FLAG_WRITE or AVIO_FLAG_READ_WRITE.
// The name passes through NameForLibrary first, so plain file names and
// addresses are both accepted. Close with CloseMediaIO.
int OpenMediaIO(AVIOContext** pb, const std::string& name, int flags, AVDictionary** options = nullptr,
                std::string* detail = nullptr);
// Flushes and closes; reports a failed write or close. Sets *pb to nullptr.
int CloseMediaIO(AVIOContext** pb);

// avformat_open_input through the registry. *ctx may be null or a context
// allocated by the caller without a pb; on failure it is freed and nulled,
// as avformat_open_input does. Close with CloseMediaInput, never with
// avformat_close_input, which would leave a custom stream open.
int OpenMediaInput(AVFormatContext** ctx, const std::string& name, const AVInputFormat* fmt = nullptr,
                   AVDictionary** options = nullptr, std::string* detail = nullptr);
void CloseMediaInput(AVFormatContext** ctx);
// What the input's protocol told about it; defaults for plain files.
TInputProperties MediaInputProperties(const AVFormatContext* ctx);

// Opens ctx->pb for an output context (nothing to open for AVFMT_NOFILE
// formats). Close with CloseMediaOutput, then free the context.
int OpenMediaOutput(AVFormatContext* ctx, const std::string& name, AVDictionary** options = nullptr,
                    std::string* detail = nullptr);
int CloseMediaOutput(AVFormatContext* ctx);
