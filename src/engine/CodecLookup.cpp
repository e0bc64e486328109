/*
 * Looks up an FFmpeg encoder or decoder by name and checks that it can be used. The codec's media
 * type must match, and an experimental codec is refused unless strictness allows it.
 */
#include "engine/CodecLookup.h"

#include "engine/EngineText.h"

const AVCodec* FindCodecByName(const std::string& name, AVMediaType type, bool encoder, int strictness,
                               std::string& error) {
  const char* kind = encoder ? "encoder" : "decoder";
  const AVCodec* codec =
      encoder ? avcodec_find_encoder_by_name(name.c_str()) : avcodec_find_decoder_by_name(name.c_str());
  if (!codec) {
    error = FormatText("Unknown %s '%s'", kind, name.c_str());
    return nullptr;
  }
  if (codec->type != type) {
    error = FormatText("Invalid %s type '%s'", kind, name.c_str());
    return nullptr;
  }
  // A strictness at or below FF_COMPLIANCE_EXPERIMENTAL accepts experimental codecs. The refusal
  // also suggests the default codec for the same id when that codec is not experimental.
  if ((codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) && strictness > FF_COMPLIANCE_EXPERIMENTAL) {
    error = FormatText(
        "%s '%s' is experimental and might produce bad results.\r\nAdd '-strict experimental' if you want to use it.",
        kind, codec->name);
    const AVCodec* other = encoder ? avcodec_find_encoder(codec->id) : avcodec_find_decoder(codec->id);
    if (other && !(other->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
      error += FormatText("\r\nOr use the non experimental %s '%s'.", kind, other->name);
    return nullptr;
  }
  return codec;
}
