#include "engine/PlainFileName.h"

#include "media/UnicodeProtocol.h"

std::string PlainFileName(const std::string& name) {
  if (IsUnicodeAddress(name)) return name.substr(sizeof(kUnicodeAddressPrefix) - 1);
  if (name.compare(0, 5, "file:") == 0) return name.substr(5);
  // "proto:..." before any folder separator names a protocol; a one-letter
  // prefix does not.
  const size_t colon = name.find(':');
  const size_t slash = name.find('/');
  if (colon != std::string::npos && colon > 1 && (slash == std::string::npos || colon < slash)) return "";
  return name;
}
