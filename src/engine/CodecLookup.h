#pragma once
// Finding an encoder or decoder by name for a stream of a given media type.
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

// nullptr with error set: "Unknown %s '%s'", "Invalid %s type '%s'", or the
// experimental-codec text when strictness forbids it.
const AVCodec* FindCodecByName(const std::string& name, AVMediaType type, bool encoder, int strictness,
                               std::string& error);
