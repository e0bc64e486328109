/*
 * Takes option names that no engine handler knows, proves each one on a scratch library object,
 * and keeps it for the contexts the task creates later. Set first runs the name through
 * TranslateLegacyOption. SetOne then tries the option tables in a fixed order, and the first that
 * accepts the value wins: the generic codec context, the format context, the scaler,
 * media-prefixed codec names, the resampler, private codec options, and private format options.
 * Store merges a repeated option into the entry already kept. The dictionary builders, ScalerFlags
 * and CodecInt then filter or replay those entries when a context is opened.
 */
#include "engine/GenericOptions.h"

#include <memory>

#include "engine/EngineText.h"
#include "media/FFLog.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// The media bits of a generic codec option's own flags. Kept as MediaMask, so an unprefixed option
// reaches only the media types the library marks it for.
constexpr int kMediaFlags = AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_SUBTITLE_PARAM;

// Other media types give 0, so no gtCodec entry ever matches them in CodecDictionary or CodecInt.
int MediaFlag(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO: return AV_OPT_FLAG_VIDEO_PARAM;
    case AVMEDIA_TYPE_AUDIO: return AV_OPT_FLAG_AUDIO_PARAM;
    case AVMEDIA_TYPE_SUBTITLE: return AV_OPT_FLAG_SUBTITLE_PARAM;
    default: return 0;
  }
}

// AV_OPT_SEARCH_FAKE_OBJ searches the class without an instance, which is why the address of the
// class pointer is passed. Named constants such as "bicubic" are rejected so that they are not
// taken for option names. A null class, as for a codec with no private options, finds nothing.
const AVOption* FindOption(const AVClass* cls, const std::string& name) {
  if (!cls) return nullptr;
  const AVOption* option = av_opt_find(&cls, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
  return option && option->type != AV_OPT_TYPE_CONST ? option : nullptr;
}

// avcodec_free_context takes a pointer to the pointer, so the deleter passes the address of its
// own copy.
struct TCodecContextFree {
  void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextFree>;

// Whether a scratch object of the option's owner takes the value.
bool CodecTakes(const std::string& name, const std::string& value) {
  // With no codec the context carries only the generic options. A failed allocation counts as
  // refusal.
  TCodecContextPtr ctx(avcodec_alloc_context3(nullptr));
  return ctx && av_opt_set(ctx.get(), name.c_str(), value.c_str(), 0) >= 0;
}

bool FormatTakes(const std::string& name, const std::string& value) {
  AVFormatContext* ctx = avformat_alloc_context();
  const bool taken = ctx && av_opt_set(ctx, name.c_str(), value.c_str(), 0) >= 0;
  avformat_free_context(ctx);
  return taken;
}

bool ScalerTakes(const std::string& name, const std::string& value) {
  SwsContext* ctx = sws_alloc_context();
  const bool taken = ctx && av_opt_set(ctx, name.c_str(), value.c_str(), 0) >= 0;
  sws_freeContext(ctx);
  return taken;
}

bool ResamplerTakes(const std::string& name, const std::string& value) {
  SwrContext* ctx = swr_alloc();
  const bool taken = ctx && av_opt_set(ctx, name.c_str(), value.c_str(), 0) >= 0;
  swr_free(&ctx);
  return taken;
}

// The first codec with a private option of that name that takes the value.
const AVOption* PrivateCodecOption(const std::string& name, const std::string& value, bool& found) {
  // Walks every registered codec. found turns true as soon as any codec knows the name, even if
  // the value is then refused, so SetOne can report an invalid value rather than an unknown
  // option. The value is tried on that codec's own private data, and the first codec that accepts
  // it ends the search.
  void* opaque = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&opaque)) {
    const AVOption* option = FindOption(codec->priv_class, name);
    if (!option) continue;
    found = true;
    TCodecContextPtr ctx(avcodec_alloc_context3(codec));
    // priv_data is present only for codecs with private options. A failed allocation moves on to
    // the next codec.
    if (ctx && ctx->priv_data && av_opt_set(ctx->priv_data, name.c_str(), value.c_str(), 0) >= 0) return option;
  }
  return nullptr;
}

const AVOption* PrivateFormatOption(const std::string& name, const std::string& value, bool& found) {
  void* opaque = nullptr;
  while (const AVOutputFormat* format = av_muxer_iterate(&opaque)) {
    const AVOption* option = FindOption(format->priv_class, name);
    if (!option) continue;
    found = true;
    AVFormatContext* ctx = nullptr;
    // Allocating an output context for this muxer creates its private data, so the value can be
    // tested as it would be at open time.
    bool taken = avformat_alloc_output_context2(&ctx, format, nullptr, nullptr) >= 0 && ctx->priv_data &&
                 av_opt_set(ctx->priv_data, name.c_str(), value.c_str(), 0) >= 0;
    avformat_free_context(ctx);
    if (taken) return option;
  }
  // Demuxers get their private data only when a file is opened; their
  // options are taken on their name.
  opaque = nullptr;
  // Returns on the first demuxer that knows the name, without checking the value.
  while (const AVInputFormat* format = av_demuxer_iterate(&opaque)) {
    if (const AVOption* option = FindOption(format->priv_class, name)) {
      found = true;
      return option;
    }
  }
  return nullptr;
}

// Merges "k=v:k2=v2" lists; later keys win.
std::string MergeDictionaryText(const std::string& current, const std::string& added) {
  // Example: current "a=1:b=2" with added "b=3:c=4" ends with keys a=1, b=3 and c=4. An empty
  // result gives "".
  AVDictionary* dict = nullptr;
  av_dict_parse_string(&dict, current.c_str(), "=", ":", 0);
  av_dict_parse_string(&dict, added.c_str(), "=", ":", 0);
  char* text = nullptr;
  av_dict_get_string(dict, &text, '=', ':');
  std::string merged = text ? text : "";
  av_free(text);
  av_dict_free(&dict);
  return merged;
}

}  // namespace

// A legacy name may expand to several options or to none. With none, as for a dropped flag, the
// log says "nothing" and the call succeeds. On the first successor that fails, it stops, and the
// successors before it stay stored.
bool TGenericOptions::Set(const std::string& name, const std::string& value, std::string& error) {
  std::vector<TOptionPair> successors;
  if (!TranslateLegacyOption(name, value, legacy_, successors)) return SetOne(name, value, error);
  FFLogger().LogFormat(logSender_, llVerbose, "Option \"%s=%s\" translated to %s", name.c_str(), value.c_str(),
                       DescribeSuccessors(successors).c_str());
  for (const auto& pair : successors)
    if (!SetOne(pair.Name, pair.Value, error)) return false;
  return true;
}

// The order of the checks decides the target. A name known to both the codec and the format tables
// goes to the codec if the codec accepts the value. If it does not, the name falls through to the
// later tables.
bool TGenericOptions::SetOne(const std::string& name, const std::string& value, std::string& error) {
  // Trying the value on objects that turn it down is expected here.
  TLibraryLogMute mute;
  bool found = false;
  auto invalid = [&] {
    error = FormatText("Invalid value '%s' for option '%s'", value.c_str(), name.c_str());
    return false;
  };

  if (const AVOption* option = FindOption(avcodec_get_class(), name)) {
    found = true;
    if (CodecTakes(name, value)) {
      // MediaMask comes from the option's own flags, so a video-only codec option is later given
      // to video codecs only.
      Store({name, value, gtCodec, option->flags & kMediaFlags, option->flags, option->type});
      return true;
    }
  }
  struct TContextKind {
    const AVClass* (*Class)();
    bool (*Takes)(const std::string&, const std::string&);
    TGenericTarget Target;
  };
  // Format and scaler entries carry no media mask. Their dictionaries filter by direction or by
  // target alone.
  static const TContextKind CONTEXT_KINDS[] = {
      {avformat_get_class, FormatTakes, gtFormat},
      {sws_get_class, ScalerTakes, gtScaler},
  };
  for (const auto& kind : CONTEXT_KINDS) {
    if (const AVOption* option = FindOption(kind.Class(), name)) {
      found = true;
      if (kind.Takes(name, value)) {
        Store({name, value, kind.Target, 0, option->flags, option->type});
        return true;
      }
    }
  }
  // "vb", "ab", "sfoo": the codec option of one media type.
  static const std::pair<char, AVMediaType> MEDIA_PREFIXES[] = {
      {'a', AVMEDIA_TYPE_AUDIO}, {'v', AVMEDIA_TYPE_VIDEO}, {'s', AVMEDIA_TYPE_SUBTITLE}};
  // Reached only when no earlier table accepted the full name. "vb" is stored as "b" for video
  // only, so it sits beside an unprefixed "b" as a separate entry. The size check keeps the
  // stripped name non-empty.
  for (const auto& [prefix, type] : MEDIA_PREFIXES) {
    if (name.size() < 2 || name[0] != prefix) continue;
    const std::string rest = name.substr(1);
    if (const AVOption* option = FindOption(avcodec_get_class(), rest)) {
      found = true;
      if (CodecTakes(rest, value)) {
        Store({rest, value, gtCodec, MediaFlag(type), option->flags, option->type});
        return true;
      }
    }
  }
  if (const AVOption* option = FindOption(swr_get_class(), name)) {
    found = true;
    if (ResamplerTakes(name, value)) {
      Store({name, value, gtResampler, 0, option->flags, option->type});
      return true;
    }
  }
  // found is passed on, so a name known only to some codec's private options still counts as
  // recognized.
  if (const AVOption* option = PrivateCodecOption(name, value, found)) {
    Store({name, value, gtCodecPrivate, 0, option->flags, option->type});
    return true;
  }
  if (const AVOption* option = PrivateFormatOption(name, value, found)) {
    Store({name, value, gtFormatPrivate, 0, option->flags, option->type});
    return true;
  }
  // found with nothing stored means some table knew the name but every candidate refused the
  // value.
  if (found) return invalid();
  error = FormatText("Unrecognized option '%s'", name.c_str());
  return false;
}

// Skips legacy translation and every other table, and forces MediaMask to the given type whatever
// media flags the option has. result receives the parsed number, so a "b" value with a unit suffix
// comes back as plain bits.
bool TGenericOptions::SetCodecOption(AVMediaType type, const std::string& name, const std::string& value,
                                     std::string& error, int64_t* result) {
  TLibraryLogMute mute;
  const AVOption* option = FindOption(avcodec_get_class(), name);
  TCodecContextPtr ctx(avcodec_alloc_context3(nullptr));
  if (!option || !ctx) {
    error = FormatText("Unrecognized option '%s'", name.c_str());
    return false;
  }
  if (av_opt_set(ctx.get(), name.c_str(), value.c_str(), 0) < 0) {
    error = FormatText("Invalid value '%s' for option '%s'", value.c_str(), name.c_str());
    return false;
  }
  if (result) av_opt_get_int(ctx.get(), name.c_str(), 0, result);
  Store({name, value, gtCodec, MediaFlag(type), option->flags, option->type});
  return true;
}

// Entries are keyed by name, target and mask together. Example with flags: "+a" then "-b" leaves
// "+a-b", and a later bare "c" replaces that value outright. Only the entry's own Type is compared
// with the kept Type.
void TGenericOptions::Store(TGenericEntry entry) {
  for (auto& kept : entries_) {
    if (kept.Name != entry.Name || kept.Target != entry.Target || kept.MediaMask != entry.MediaMask) continue;
    // Flags given as "+a"/"-b" change the bits set so far; dictionaries
    // (x264-params) add their keys; anything else replaces.
    const bool relative = !entry.Value.empty() && (entry.Value[0] == '+' || entry.Value[0] == '-');
    if (entry.Type == AV_OPT_TYPE_FLAGS && kept.Type == AV_OPT_TYPE_FLAGS && relative)
      kept.Value += entry.Value;
    else if (entry.Type == AV_OPT_TYPE_DICT && kept.Type == AV_OPT_TYPE_DICT)
      kept.Value = MergeDictionaryText(kept.Value, entry.Value);
    else
      kept = entry;
    return;
  }
  entries_.push_back(std::move(entry));
}

// A null codec gives an empty dictionary. Generic entries need both this codec's media bit and the
// direction bit, and private entries need the name in this codec's private class. If "b" and "vb"
// are both kept, both apply to a video codec, and av_dict_set keeps whichever comes later in
// entries_.
AVDictionary* TGenericOptions::CodecDictionary(const AVCodec* codec, bool encoding) const {
  AVDictionary* dict = nullptr;
  if (!codec) return dict;
  const int media = MediaFlag(codec->type);
  const int direction = encoding ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  for (const auto& entry : entries_) {
    bool applies = false;
    if (entry.Target == gtCodec)
      applies = (entry.MediaMask & media) && (entry.OptionFlags & direction);
    else if (entry.Target == gtCodecPrivate)
      applies = FindOption(codec->priv_class, entry.Name) != nullptr;
    if (applies) av_dict_set(&dict, entry.Name.c_str(), entry.Value.c_str(), 0);
  }
  return dict;
}

// Format entries are filtered by direction only. Private ones are filtered by the given class, and
// all are taken when no class is given.
AVDictionary* TGenericOptions::FormatDictionary(const AVClass* privateClass, bool output) const {
  AVDictionary* dict = nullptr;
  const int direction = output ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  for (const auto& entry : entries_) {
    bool applies = false;
    if (entry.Target == gtFormat)
      applies = (entry.OptionFlags & direction) != 0;
    else if (entry.Target == gtFormatPrivate)
      applies = !privateClass || FindOption(privateClass, entry.Name) != nullptr;
    if (applies) av_dict_set(&dict, entry.Name.c_str(), entry.Value.c_str(), 0);
  }
  return dict;
}

// Resampler entries have no direction or media filter; all go in.
AVDictionary* TGenericOptions::ResamplerDictionary() const {
  AVDictionary* dict = nullptr;
  for (const auto& entry : entries_)
    if (entry.Target == gtResampler) av_dict_set(&dict, entry.Name.c_str(), entry.Value.c_str(), 0);
  return dict;
}

// Replays the kept scaler entries on a scratch context and reads back the combined "sws_flags".
// Bicubic is returned only when the context cannot be allocated.
int TGenericOptions::ScalerFlags() const {
  SwsContext* ctx = sws_alloc_context();
  int64_t flags = SWS_BICUBIC;
  if (ctx) {
    for (const auto& entry : entries_)
      if (entry.Target == gtScaler) av_opt_set(ctx, entry.Name.c_str(), entry.Value.c_str(), 0);
    av_opt_get_int(ctx, "sws_flags", 0, &flags);
    sws_freeContext(ctx);
  }
  return static_cast<int>(flags);
}

// Replays every generic codec entry of this media type in stored order, prefixed ones included,
// then reads the option. The result is 0 when no context can be allocated.
int64_t TGenericOptions::CodecInt(const std::string& name, AVMediaType type) const {
  TCodecContextPtr ctx(avcodec_alloc_context3(nullptr));
  int64_t value = 0;
  if (!ctx) return value;
  for (const auto& entry : entries_)
    if (entry.Target == gtCodec && (entry.MediaMask & MediaFlag(type)))
      av_opt_set(ctx.get(), entry.Name.c_str(), entry.Value.c_str(), 0);
  av_opt_get_int(ctx.get(), name.c_str(), 0, &value);
  return value;
}

// Ignores MediaMask, so with "b" kept for video and for audio it returns whichever was stored
// first.
const TGenericEntry* TGenericOptions::Find(const std::string& name, TGenericTarget target) const {
  for (const auto& entry : entries_)
    if (entry.Name == name && entry.Target == target) return &entry;
  return nullptr;
}

// The legacy state is reset as well, so a deblock or psy half given before Clear does not reappear
// in a later pair.
void TGenericOptions::Clear() {
  entries_.clear();
  legacy_ = TLegacyState{};
}
