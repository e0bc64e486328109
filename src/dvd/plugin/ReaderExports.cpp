// The "opendvd:" reader entry points.
#include <cstdio>
#include <string>

#include "dvd/plugin/DvdPluginApi.h"
#include "dvd/plugin/Export.h"
#include "dvd/plugin/ReaderAddress.h"
#include "dvd/plugin/TitleStream.h"

extern "C" {

DVDDEC_EXPORT void* DVDReaderOpen(const char* address, TDvdReaderInfo* info, char* error,
                                  int32_t errorSize) {
  std::string message;
  TReaderAddress parsed;
  if (!address) {
    message = "No DVD address given";
  } else if (ParseReaderAddress(address, parsed, message)) {
    // Open fills this local copy, and it reaches the caller's info only on success. A failed open
    // leaves info untouched.
    TDvdReaderInfo opened{};
    if (std::unique_ptr<TTitleStream> stream = TTitleStream::Open(parsed, opened, message)) {
      if (info) *info = opened;
      // Ownership passes to the caller as an opaque pointer, which DVDReaderClose deletes.
      return stream.release();
    }
  }
  // snprintf writes at most errorSize - 1 characters plus the terminator, so a long message is cut
  // short rather than overrunning the buffer.
  if (error && errorSize > 0) std::snprintf(error, static_cast<std::size_t>(errorSize), "%s", message.c_str());
  return nullptr;
}

DVDDEC_EXPORT int32_t DVDReaderRead(void* reader, uint8_t* buffer, int32_t size) {
  return reader ? static_cast<TTitleStream*>(reader)->Read(buffer, size) : -1;
}

DVDDEC_EXPORT int64_t DVDReaderSeek(void* reader, int64_t offset, int32_t whence) {
  return reader ? static_cast<TTitleStream*>(reader)->Seek(offset, whence) : -1;
}

DVDDEC_EXPORT void DVDReaderClose(void* reader) { delete static_cast<TTitleStream*>(reader); }

}  // extern "C"
