/*
 * Implements the prefix registry and the open and close paths for inputs, outputs and raw byte
 * streams. A name first passes through NameForLibrary. If a registered prefix matches,
 * OpenCustomIO wraps the protocol's stream in an AVIOContext whose read, write and seek callbacks
 * forward to it, and records that context in a set so the close functions can tell it from one
 * libavformat opened. Every other name goes to avio_open2 or avformat_open_input with the
 * interrupt dispatcher attached. Custom contexts must be closed through CloseCustomIO, which frees
 * the buffer, the context and the stream holder.
 */
#include "media/MediaOpen.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "media/Interrupt.h"
#include "media/UnicodeProtocol.h"

namespace {

// About the size of a DVD read burst; large enough that the callbacks are
// not called per packet.
constexpr int kIOBufferSize = 32 * 1024;

struct TProtocolRegistry {
  std::mutex lock;
  std::vector<std::shared_ptr<TAddressProtocol>> protocols;
};

TProtocolRegistry& Protocols() {
  static TProtocolRegistry registry;
  return registry;
}

// A custom AVIOContext's opaque: the stream and the protocol that made it.
struct TOpenedStream {
  std::shared_ptr<TAddressProtocol> protocol;
  std::unique_ptr<TAddressStream> stream;
};

// The AVIOContexts made here, so that closing tells them from libavformat's.
struct TCustomContexts {
  std::mutex lock;
  std::unordered_set<const AVIOContext*> contexts;
};

TCustomContexts& CustomContexts() {
  static TCustomContexts set;
  return set;
}

bool IsCustomContext(const AVIOContext* pb) {
  auto& set = CustomContexts();
  std::lock_guard<std::mutex> guard(set.lock);
  return pb != nullptr && set.contexts.count(pb) != 0;
}

// Asks the calling thread's registered check, the same one the library's interrupt callback asks;
// each callback below tests it first and returns AVERROR_EXIT to abandon the call.
bool Interrupted() { return InterruptDispatcher(nullptr) != 0; }

int ReadPacket(void* opaque, uint8_t* buffer, int size) {
  if (Interrupted()) return AVERROR_EXIT;
  int result = static_cast<TOpenedStream*>(opaque)->stream->Read(buffer, size);
  // The stream signals its end with 0, but an AVIOContext read callback is expected to return
  // AVERROR_EOF there.
  return result == 0 ? AVERROR_EOF : result;
}

int WritePacket(void* opaque, uint8_t* buffer, int size) {
  if (Interrupted()) return AVERROR_EXIT;
  return static_cast<TOpenedStream*>(opaque)->stream->Write(buffer, size);
}

int64_t SeekPacket(void* opaque, int64_t offset, int whence) {
  if (Interrupted()) return AVERROR_EXIT;
  // AVSEEK_FORCE is a hint bit libavformat may OR into whence; clearing it leaves the stream only
  // SEEK_SET, SEEK_CUR, SEEK_END or AVSEEK_SIZE.
  return static_cast<TOpenedStream*>(opaque)->stream->Seek(offset, whence & ~AVSEEK_FORCE);
}

TAddressOpenMode ModeFromFlags(int flags) {
  // Both bits must be set for read-write; for example, AVIO_FLAG_WRITE alone gives omWrite and
  // AVIO_FLAG_READ alone gives omRead.
  if ((flags & AVIO_FLAG_READ_WRITE) == AVIO_FLAG_READ_WRITE) return omReadWrite;
  return (flags & AVIO_FLAG_WRITE) ? omWrite : omRead;
}

// Opens an address of a registered protocol as a custom AVIOContext.
int OpenCustomIO(const std::shared_ptr<TAddressProtocol>& protocol, AVIOContext** pb, const std::string& address,
                 int flags, std::string* detail) {
  if (Interrupted()) return AVERROR_EXIT;
  auto opened = std::make_unique<TOpenedStream>();
  opened->protocol = protocol;
  std::string error;
  int result = protocol->Open(address, ModeFromFlags(flags), opened->stream, error);
  if (detail) *detail = error;
  if (result < 0) return result;
  // A protocol that reports success without setting a stream is treated as an invalid argument.
  if (!opened->stream) return AVERROR(EINVAL);

  auto* buffer = static_cast<unsigned char*>(av_malloc(kIOBufferSize));
  AVIOContext* context = buffer ? avio_alloc_context(buffer, kIOBufferSize, (flags & AVIO_FLAG_WRITE) ? 1 : 0,
                                                     opened.get(), ReadPacket, WritePacket, SeekPacket)
                                : nullptr;
  if (!context) {
    av_free(buffer);
    opened->stream->Close();
    return AVERROR(ENOMEM);
  }
  {
    auto& set = CustomContexts();
    std::lock_guard<std::mutex> guard(set.lock);
    set.contexts.insert(context);
  }
  // From here on, the TOpenedStream is owned through the context's opaque pointer and is deleted
  // in CloseCustomIO.
  opened.release();
  *pb = context;
  return 0;
}

int CloseCustomIO(AVIOContext** pb) {
  // The set entry is removed before the context is freed, so a later context allocated at the same
  // address is not mistaken for a custom one.
  AVIOContext* context = *pb;
  *pb = nullptr;
  {
    auto& set = CustomContexts();
    std::lock_guard<std::mutex> guard(set.lock);
    set.contexts.erase(context);
  }
  if (context->write_flag) avio_flush(context);
  // The context's error is read after the flush, so a failed write is reported in preference to
  // the stream's own close result.
  int result = context->error;
  std::unique_ptr<TOpenedStream> opened(static_cast<TOpenedStream*>(context->opaque));
  av_freep(&context->buffer);
  avio_context_free(&context);
  int closed = opened->stream->Close();
  return result < 0 ? result : closed;
}

}  // namespace

bool RegisterAddressProtocol(std::shared_ptr<TAddressProtocol> protocol) {
  if (!protocol || protocol->Prefix().empty()) return false;
  auto& registry = Protocols();
  std::lock_guard<std::mutex> guard(registry.lock);
  const std::string prefix = protocol->Prefix();
  for (const auto& known : registry.protocols)
    if (known->Prefix() == prefix) return false;
  registry.protocols.push_back(std::move(protocol));
  return true;
}

bool UnregisterAddressProtocol(const std::string& prefix) {
  auto& registry = Protocols();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto found = std::find_if(registry.protocols.begin(), registry.protocols.end(),
                            [&](const auto& known) { return known->Prefix() == prefix; });
  if (found == registry.protocols.end()) return false;
  registry.protocols.erase(found);
  return true;
}

std::shared_ptr<TAddressProtocol> FindAddressProtocol(const std::string& name) {
  auto& registry = Protocols();
  std::lock_guard<std::mutex> guard(registry.lock);
  std::shared_ptr<TAddressProtocol> best;
  size_t bestLength = 0;
  for (const auto& known : registry.protocols) {
    const std::string prefix = known->Prefix();
    // The name must be strictly longer than the prefix, and the longest match wins: with "a:" and
    // "a:b:" registered, "a:b:x" goes to "a:b:", while "a:" on its own matches neither.
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 && prefix.size() > bestLength) {
      best = known;
      bestLength = prefix.size();
    }
  }
  return best;
}

std::vector<std::string> RegisteredAddressPrefixes() {
  auto& registry = Protocols();
  std::lock_guard<std::mutex> guard(registry.lock);
  std::vector<std::string> prefixes;
  for (const auto& known : registry.protocols) prefixes.push_back(known->Prefix());
  return prefixes;
}

AVIOInterruptCB MediaInterruptCallback() { return AVIOInterruptCB{InterruptDispatcher, nullptr}; }

int OpenMediaIO(AVIOContext** pb, const std::string& name, int flags, AVDictionary** options, std::string* detail) {
  *pb = nullptr;
  const std::string address = NameForLibrary(name);
  if (auto protocol = FindAddressProtocol(address)) return OpenCustomIO(protocol, pb, address, flags, detail);
  const AVIOInterruptCB callback = MediaInterruptCallback();
  return avio_open2(pb, address.c_str(), flags, &callback, options);
}

int CloseMediaIO(AVIOContext** pb) {
  if (!pb || !*pb) return 0;
  if (IsCustomContext(*pb)) return CloseCustomIO(pb);
  // avio_closep reports only the protocol's close; a failed write would
  // otherwise pass for success.
  int result = 0;
  if ((*pb)->write_flag) {
    avio_flush(*pb);
    result = (*pb)->error;
  }
  int closed = avio_closep(pb);
  return result < 0 ? result : closed;
}

int OpenMediaInput(AVFormatContext** ctx, const std::string& name, const AVInputFormat* fmt, AVDictionary** options,
                   std::string* detail) {
  // A context supplied by the caller is reused, otherwise one is allocated; either way the
  // interrupt callback is set before any open can block.
  if (!*ctx && !(*ctx = avformat_alloc_context())) return AVERROR(ENOMEM);
  (*ctx)->interrupt_callback = MediaInterruptCallback();

  const std::string address = NameForLibrary(name);
  AVIOContext* custom = nullptr;
  if (auto protocol = FindAddressProtocol(address)) {
    int result = OpenCustomIO(protocol, &custom, address, AVIO_FLAG_READ, detail);
    if (result < 0) {
      // The context is freed here because avformat_open_input, which would otherwise free it on
      // failure, is never reached.
      avformat_free_context(*ctx);
      *ctx = nullptr;
      return result;
    }
    (*ctx)->pb = custom;
  }
  // On failure avformat_open_input frees the context but leaves a custom pb.
  int result = avformat_open_input(ctx, address.c_str(), fmt, options);
  if (result < 0 && custom) CloseCustomIO(&custom);
  return result;
}

void CloseMediaInput(AVFormatContext** ctx) {
  if (!ctx || !*ctx) return;
  // The pb is taken before avformat_close_input frees the context; libavformat leaves a
  // caller-supplied pb open, so it is closed afterwards.
  AVIOContext* custom = IsCustomContext((*ctx)->pb) ? (*ctx)->pb : nullptr;
  avformat_close_input(ctx);
  if (custom) CloseCustomIO(&custom);
}

TInputProperties MediaInputProperties(const AVFormatContext* ctx) {
  if (!ctx || !IsCustomContext(ctx->pb)) return {};
  return static_cast<const TOpenedStream*>(ctx->pb->opaque)->stream->Properties();
}

int OpenMediaOutput(AVFormatContext* ctx, const std::string& name, AVDictionary** options, std::string* detail) {
  ctx->interrupt_callback = MediaInterruptCallback();
  // AVFMT_NOFILE formats write without a pb, so there is nothing to open; CloseMediaOutput skips
  // them the same way.
  if (ctx->oformat && (ctx->oformat->flags & AVFMT_NOFILE)) return 0;
  return OpenMediaIO(&ctx->pb, name, AVIO_FLAG_WRITE, options, detail);
}

int CloseMediaOutput(AVFormatContext* ctx) {
  if (!ctx) return 0;
  if (ctx->oformat && (ctx->oformat->flags & AVFMT_NOFILE)) return 0;
  return CloseMediaIO(&ctx->pb);
}
