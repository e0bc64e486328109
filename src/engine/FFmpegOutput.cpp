// Opening an output: its format, its streams from the current settings,
// and its file, which must not exist yet unless overwriting is allowed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <span>

#include "engine/CodecLookup.h"
#include "engine/CustomFFmpeg.h"
#include "engine/EngineText.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegWatchdog.h"
#include "engine/PlainFileName.h"
#include "engine/TaskTables.h"
#include "engine/VideoFilterGraph.h"
#include "media/FFLog.h"
#include "media/FFUtils.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

TOutputStream::TOutputStream() = default;
// Frees anything ResampleLayout holds when the stream object is destroyed.
TOutputStream::~TOutputStream() { av_channel_layout_uninit(&ResampleLayout); }

namespace {

// Converts a quantizer scale into the lambda units that global_quality uses.
constexpr int kQP2Lambda = FF_QP2LAMBDA;

// Encoders tried, in order, when a container's default encoder is missing.
const char* const VIDEO_FALLBACKS[] = {"libx264", "mpeg4", "h263", "mpeg2video", "mjpeg"};
const char* const AUDIO_FALLBACKS[] = {"aac", "libmp3lame", "mp2", "ac3", "libvorbis", "pcm_s16le"};

// Only a result of exactly 1 counts; 0 and negative "unknown" results both count as not fitting.
bool CodecFits(const AVOutputFormat* format, AVCodecID id) {
  return avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL) == 1;
}

// The subtitle kind an encoder or decoder handles: bitmap or text.
int SubtitleKind(AVCodecID id) {
  // Gives the bitmap and text property bits of the codec, or 0 when it has no descriptor or
  // neither bit.
  const AVCodecDescriptor* desc = avcodec_descriptor_get(id);
  return desc ? desc->props & (AV_CODEC_PROP_BITMAP_SUB | AV_CODEC_PROP_TEXT_SUB) : 0;
}

}  // namespace

// Returns the new number of outputs, which is the 1-based index of the new output, or -1 with
// lastError_ set. Format errors, stream errors and opening after a join throw instead.
int TCustomFFmpeg::OpenOutput(const std::string& fileName, bool join) {
  lastError_.clear();
  // joinMode_ is set by an earlier successful call with join, after which no further output is
  // allowed.
  if (joinMode_) throw FFmpegException("Cannot join more than one output file.");
  // Reaching the limit is a soft failure: nothing is allocated and -1 is returned.
  if (static_cast<int>(outputs_.size()) >= maxFiles_) {
    lastError_ = FormatText("max output files %d reached", maxFiles_);
    return -1;
  }

  const AVOutputFormat* format = nullptr;
  // A format from "-f" wins over guessing from the file name.
  if (!settings_.FileFormat.empty()) {
    format = av_guess_format(settings_.FileFormat.c_str(), nullptr, nullptr);
    if (!format)
      throw FFmpegException(FormatText("Requested output format '%s' is not a suitable output format",
                                       settings_.FileFormat.c_str()));
  } else {
    format = av_guess_format(nullptr, fileName.c_str(), nullptr);
    if (!format)
      throw FFmpegException(FormatText("Unable to find a suitable output format for '%s'", fileName.c_str()));
  }
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, format, nullptr, fileName.c_str()) < 0 || !oc)
    throw FFmpegException("avformat_alloc_context failed");

  auto file = std::make_unique<TOutputFile>();
  file->Context = oc;
  file->FileName = fileName;
  // The file goes into outputs_ before CreateOutputFile runs, because it and the stream creators
  // find it as the last entry. CloseOutputOnFailure pops it again on failure.
  outputs_.push_back(std::move(file));
  try {
    if (!CreateOutputFile(oc, fileName)) {
      CloseOutputOnFailure();
      return -1;
    }
  } catch (...) {
    // Any exception gets the same cleanup as a false return, then propagates unchanged.
    CloseOutputOnFailure();
    throw;
  }
  // Join mode needs more than one input; with a single input the join flag has no effect.
  joinMode_ = join && inputs_.size() > 1;
  if (joinMode_) {
    // The inputs follow one another: the expected duration is their sum.
    int64_t sum = 0;
    bool known = false;
    for (const auto& input : inputs_) {
      // Unknown or non-positive durations are skipped. Durations 10 and 5 with one unknown sum to
      // 15, and a RecordingTime of 12 caps that at 12.
      if (input->Duration == AV_NOPTS_VALUE || input->Duration <= 0) continue;
      sum += input->Duration;
      known = true;
    }
    // -1 marks that no input has a known duration.
    totalDuration_ = known ? sum : -1;
    if (settings_.RecordingTime != INT64_MAX && known) totalDuration_ = std::min(sum, settings_.RecordingTime);
  }
  return static_cast<int>(outputs_.size());
}

bool TCustomFFmpeg::CreateOutputFile(AVFormatContext* oc, const std::string& fileName) {
  // The output being built is always the last entry of outputs_.
  const int fileIndex = static_cast<int>(outputs_.size()) - 1;
  const AVOutputFormat* format = oc->oformat;

  // Which streams: what the format or the settings ask for, limited to what
  // the inputs hold.
  bool useVideo = format->video_codec != AV_CODEC_ID_NONE || settings_.Codec[skVideo].Copy ||
                  !settings_.Codec[skVideo].Name.empty();
  bool useAudio = format->audio_codec != AV_CODEC_ID_NONE || settings_.Codec[skAudio].Copy ||
                  !settings_.Codec[skAudio].Name.empty();
  bool useSubtitle = format->subtitle_codec != AV_CODEC_ID_NONE || settings_.Codec[skSubtitle].Copy ||
                     !settings_.Codec[skSubtitle].Name.empty();
  // With no inputs the wanted kinds stand as asked. Otherwise a kind survives only if some input
  // stream of it is neither discarded nor burnt in.
  if (!inputs_.empty()) {
    bool hasVideo = false, hasAudio = false, hasSubtitle = false;
    for (const auto& ist : inputStreams_) {
      if (ist->Discarded || ist->BurnIn) continue;
      switch (ist->Stream->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO: hasVideo = true; break;
        case AVMEDIA_TYPE_AUDIO: hasAudio = true; break;
        case AVMEDIA_TYPE_SUBTITLE: hasSubtitle = true; break;
        default: break;
      }
    }
    useVideo = useVideo && hasVideo;
    useAudio = useAudio && hasAudio;
    useSubtitle = useSubtitle && hasSubtitle;
  }
  // These flags are cleared only by FinishStream, so a flag that suppressed its kind here stays
  // set for the next output.
  if (settings_.VideoDisable) useVideo = false;
  if (settings_.AudioDisable) useAudio = false;
  if (settings_.SubtitleDisable) useSubtitle = false;

  struct TStep {
    bool Wanted;
    void (TCustomFFmpeg::*Create)(int);
    const char* Failure;
  };
  // Video, then audio, then subtitle, so stream indexes in the file follow this order.
  const TStep STEPS[] = {
      {useVideo, &TCustomFFmpeg::NewVideoStream, "new_video_stream fail: %s"},
      {useAudio, &TCustomFFmpeg::NewAudioStream, "new_audio_stream fail: %s"},
      {useSubtitle, &TCustomFFmpeg::NewSubtitleStream, "new_subtitle_stream fail: %s"},
  };
  for (const auto& step : STEPS) {
    if (!step.Wanted) continue;
    try {
      (this->*step.Create)(fileIndex);
    } catch (const FFmpegException& error) {
      // Engine exceptions are rewrapped with a kind-specific prefix; any other exception passes
      // through unchanged.
      throw FFmpegException(FormatText(step.Failure, error.what()));
    }
  }

  // The seconds from "-timestamp" are written as UTC ISO text with zero microseconds.
  if (settings_.RecordingTimestamp > 0) {
    char text[64];
    const time_t seconds = static_cast<time_t>(settings_.RecordingTimestamp);
    struct tm utc;
    gmtime_r(&seconds, &utc);
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
    av_dict_set(&oc->metadata, "creation_time", text, 0);
  }
  for (const auto& [key, value] : settings_.Metadata) av_dict_set(&oc->metadata, key.c_str(), value.c_str(), 0);
  // Metadata and the timestamp are cleared here, so they apply to this output only.
  settings_.Metadata.clear();
  settings_.RecordingTimestamp = 0;

  // Formats with AVFMT_NEEDNUMBER need a number pattern in the name, such as "img%03d.png";
  // without one this fails with EINVAL.
  if ((format->flags & AVFMT_NEEDNUMBER) && !av_filename_number_test(fileName.c_str())) {
    lastError_ = ::ErrorText(fileName, AVERROR(EINVAL));
    return false;
  }
  // Formats with AVFMT_NOFILE do their own I/O, so no file is created or opened here.
  if (!(format->flags & AVFMT_NOFILE)) {
    // Never write over a file that is there already: create it exclusively
    // first, so that a name taken meanwhile is refused too.
    const std::string plain = PlainFileName(fileName);
    // The exclusive create runs only when PlainFileName gives a path and overwriting is off.
    if (!plain.empty() && !OverwriteOutput) {
      // O_EXCL fails with EEXIST if the name already exists. Otherwise the new empty file is
      // closed at once and opened again by OpenMediaOutput.
      const int fd = open(plain.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        lastError_ = errno == EEXIST ? FormatText("File '%s' already exists", fileName.c_str())
                                     : ::ErrorText(fileName, AVERROR(errno));
        return false;
      }
      close(fd);
      // Marks the file as made here, so CloseOutputOnFailure may delete it but never a file that
      // was already there.
      outputs_.back()->CreatedFile = true;
    }
    std::string detail;
    int result;
    {
      // The watchdog object lives only for the duration of the open call.
      TWatchdog watchdog(*this);
      result = OpenMediaOutput(oc, fileName, nullptr, &detail);
    }
    if (result < 0) {
      lastError_ = ::ErrorText(fileName, result);
      return false;
    }
  }

  // Seconds become microseconds, truncated, so 0.5 gives 500000.
  outputs_.back()->Preload = static_cast<int64_t>(std::trunc(settings_.MuxPreload * 1000000));
  oc->max_delay = static_cast<int>(std::trunc(settings_.MuxMaxDelay * 1000000));
  outputs_.back()->LoopOutput = settings_.LoopOutput;
  // Clearing FileFormat makes the next output guess its format from its name unless "-f" is given
  // again.
  settings_.FileFormat.clear();
  return true;
}

// Takes the half-made output out of the table again; a file it created is
// removed, anything that was there before is left alone.
void TCustomFFmpeg::CloseOutputOnFailure() {
  // Relies on OpenOutput having pushed the failed file last.
  auto& file = outputs_.back();
  const int fileIndex = static_cast<int>(outputs_.size()) - 1;
  // Removes only the streams of this file and frees their encoder contexts; erase returns the next
  // iterator, so none are skipped.
  for (auto it = outputStreams_.begin(); it != outputStreams_.end();) {
    if ((*it)->FileIndex == fileIndex) {
      avcodec_free_context(&(*it)->Encoder);
      it = outputStreams_.erase(it);
    } else {
      ++it;
    }
  }
  CloseMediaOutput(file->Context);
  // The file is deleted only if this code created it and no header was ever written to it.
  if (file->CreatedFile && !file->HeaderEverWritten) {
    std::error_code ignored;
    std::filesystem::remove(PlainFileName(file->FileName), ignored);
  }
  // The context is closed before it is freed, then the entry leaves outputs_.
  avformat_free_context(file->Context);
  outputs_.pop_back();
}

void TCustomFFmpeg::NewStream(TStreamKind kind) {
  // Streams from "-newvideo", "-newaudio" and "-newsubtitle" go to the latest output, so an output
  // must be opened first.
  if (outputs_.empty()) throw FFmpegException("At least one output file must be specified");
  const int fileIndex = static_cast<int>(outputs_.size()) - 1;
  switch (kind) {
    case skVideo: NewVideoStream(fileIndex); break;
    case skAudio: NewAudioStream(fileIndex); break;
    case skSubtitle: NewSubtitleStream(fileIndex); break;
    default: break;
  }
}

TOutputStream& TCustomFFmpeg::NewOutputStream(int fileIndex, AVMediaType type, TStreamKind kind,
                                              const AVCodec* encoder) {
  AVFormatContext* oc = outputs_[fileIndex]->Context;
  AVStream* st = avformat_new_stream(oc, nullptr);
  if (!st) throw FFmpegException("Could not alloc stream");
  const int index = st->index;
  auto id = settings_.StreamIds.find(index);
  // The id comes from "-streamid" keyed by the stream's index, else 0.
  st->id = id != settings_.StreamIds.end() ? id->second : 0;
  // The media type is set on the stream before any encoder is picked.
  st->codecpar->codec_type = type;

  auto ost = std::make_unique<TOutputStream>();
  ost->FileIndex = fileIndex;
  ost->Index = index;
  ost->Stream = st;
  ost->Type = type;
  ost->StreamCopy = settings_.Codec[kind].Copy;
  // The bitstream filters collected so far for this kind move to the stream.
  for (const auto& name : settings_.BitstreamFilters[kind]) {
    AVBSFContext* bsf = nullptr;
    if (av_bsf_alloc(av_bsf_get_by_name(name.c_str()), &bsf) < 0)
      throw FFmpegException(FormatText("Unknown bitstream filter %s", name.c_str()));
    ost->BitstreamFilters.push_back(bsf);
  }
  // The queue is emptied, so the next stream of this kind starts with no filters.
  settings_.BitstreamFilters[kind].clear();
  outputStreams_.push_back(std::move(ost));
  // The reference stays valid while the vector grows, because the stream object lives on the heap
  // behind its unique_ptr.
  TOutputStream& added = *outputStreams_.back();

  if (!added.StreamCopy) {
    // NewSubtitleStream passes in the encoder it has already chosen; the other kinds choose here.
    if (!encoder) encoder = ChooseEncoder(fileIndex, type, kind);
    added.Encoder = avcodec_alloc_context3(encoder);
    if (!added.Encoder) throw FFmpegException("Could not alloc stream");
    // The kept generic options first: the engine's own settings below win.
    AVDictionary* options = generic_.CodecDictionary(encoder, true);
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX walks every entry. A key known to the encoder's
    // private class goes to priv_data, anything else to the context, and a refused option is only
    // logged.
    while ((entry = av_dict_get(options, "", entry, AV_DICT_IGNORE_SUFFIX))) {
      const bool isPrivate = encoder->priv_class && added.Encoder->priv_data &&
                             av_opt_find(added.Encoder->priv_data, entry->key, nullptr, 0, 0);
      const int result = av_opt_set(isPrivate ? added.Encoder->priv_data : static_cast<void*>(added.Encoder),
                                    entry->key, entry->value, 0);
      if (result < 0)
        LogFormat(llWarning, "%s: option %s=%s not taken", encoder->name, entry->key, entry->value);
    }
    av_dict_free(&options);
    // A ThreadCount of 0 comes from "-threads auto".
    added.Encoder->thread_count = settings_.ThreadCount;
  }

  // Codec tag: a number, or four characters.
  const std::string& tag = settings_.CodecTag[kind];
  if (!tag.empty()) {
    char* end = nullptr;
    // "123" is read as the number 123. In "12ab", strtol stops at 'a', so the four characters are
    // packed with MKTAG instead.
    const long number = strtol(tag.c_str(), &end, 0);
    const uint32_t value = *end == '\0' ? static_cast<uint32_t>(number)
                                        : MKTAG(tag[0], tag[1], tag[2], tag[3]);
    st->codecpar->codec_tag = value;
    if (added.Encoder) added.Encoder->codec_tag = value;
  }
  if (added.Encoder) {
    // Bit 1 of VideoGlobalHeader forces global headers, 0 leaves the choice to the muxer's
    // AVFMT_GLOBALHEADER flag, and bit 2 adds local headers; 3 sets both. This applies to encoders
    // of every kind.
    if ((settings_.VideoGlobalHeader & 1) ||
        (settings_.VideoGlobalHeader == 0 && (oc->oformat->flags & AVFMT_GLOBALHEADER)))
      added.Encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (settings_.VideoGlobalHeader & 2) added.Encoder->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
  }
  return added;
}

// The named encoder, else the format's default for this kind; a default the
// libraries lack is replaced by one the container accepts.
const AVCodec* TCustomFFmpeg::ChooseEncoder(int fileIndex, AVMediaType type, TStreamKind kind) {
  AVFormatContext* oc = outputs_[fileIndex]->Context;
  const std::string& name = settings_.Codec[kind].Name;
  if (!name.empty()) {
    std::string error;
    // The "strict" generic option for this media type sets how experimental an encoder
    // FindCodecByName may return.
    const int strictness = static_cast<int>(generic_.CodecInt("strict", type));
    const AVCodec* codec = FindCodecByName(name, type, true, strictness, error);
    if (!codec) throw FFmpegException(error);
    return codec;
  }
  // Without a name, the muxer and the output URL decide the default codec id.
  const AVCodecID id = av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, type);
  if (const AVCodec* codec = avcodec_find_encoder(id)) return codec;
  const auto fallbacks = type == AVMEDIA_TYPE_VIDEO ? std::span<const char* const>(VIDEO_FALLBACKS)
                                                         : std::span<const char* const>(AUDIO_FALLBACKS);
  // Subtitles get no fallback; the list is walked only for video and audio.
  if (type != AVMEDIA_TYPE_SUBTITLE) {
    for (const char* candidate : fallbacks) {
      const AVCodec* codec = avcodec_find_encoder_by_name(candidate);
      // The first candidate in list order that exists and that the muxer accepts is taken, with a
      // warning.
      if (codec && CodecFits(oc->oformat, codec->id)) {
        LogFormat(llWarning, "Encoder %s is not available for %s; using %s", avcodec_get_name(id),
                  oc->oformat->name, codec->name);
        return codec;
      }
    }
  }
  // Reached when neither the default nor any fallback is available.
  throw FFmpegException(FormatText("Unknown encoder '%s'", avcodec_get_name(id)));
}

void TCustomFFmpeg::NewVideoStream(int fileIndex) {
  TOutputStream& ost = NewOutputStream(fileIndex, AVMEDIA_TYPE_VIDEO, skVideo, nullptr);
  const int width = settings_.FrameWidth;
  const int height = settings_.FrameHeight;
  // The display aspect stays; the sample aspect follows the output size.
  const double aspect = settings_.FrameAspectRatio;
  // SAR = DAR × height / width. 16/9 at 720x576 gives 9216/6480, so av_d2q yields 64/45. Without a
  // size a 4:3 shape is assumed, and without an aspect the SAR is 0/1.
  const AVRational sar = aspect > 0 ? av_d2q(width && height ? aspect * height / width : aspect * 3 / 4, 255)
                                    : AVRational{0, 1};
  if (ost.StreamCopy) {
    ost.Stream->sample_aspect_ratio = sar;
  } else {
    AVCodecContext* enc = ost.Encoder;
    const AVCodec* codec = enc->codec;
    // Defaults to 25 fps when "-r" was not given or is incomplete.
    AVRational rate = settings_.FrameRate.num && settings_.FrameRate.den ? settings_.FrameRate : AVRational{25, 1};
    // An encoder with a fixed list of rates gets the nearest listed rate, unless "-force_fps"
    // keeps the requested one.
    if (codec->supported_framerates && !settings_.ForceFps)
      rate = codec->supported_framerates[av_find_nearest_q_idx(rate, codec->supported_framerates)];
    enc->framerate = rate;
    // The time base is the inverse of the rate, so 25/1 gives 1/25.
    enc->time_base = av_inv_q(rate);
    enc->width = width;
    enc->height = height;
    enc->sample_aspect_ratio = sar;
    ost.Stream->sample_aspect_ratio = sar;

    AVPixelFormat format = settings_.PixelFormat;
    if (codec->pix_fmts) {
      const AVPixelFormat* list = codec->pix_fmts;
      static const AVPixelFormat MJPEG_FORMATS[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV420P,
                                                    AV_PIX_FMT_YUV422P, AV_PIX_FMT_NONE};
      static const AVPixelFormat LJPEG_FORMATS[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P,
                                                    AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,
                                                    AV_PIX_FMT_BGRA,     AV_PIX_FMT_NONE};
      // The JPEG encoders list limited-range formats too, but open with
      // them only under unofficial compliance; otherwise only the full-range
      // ones will do.
      static const AVPixelFormat FULL_RANGE_JPEG_FORMATS[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P,
                                                              AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_NONE};
      // strict_std_compliance here is whatever the generic options set on the context; only the
      // MJPEG and LJPEG lists are replaced.
      if (enc->strict_std_compliance <= FF_COMPLIANCE_UNOFFICIAL) {
        if (codec->id == AV_CODEC_ID_MJPEG) list = MJPEG_FORMATS;
        else if (codec->id == AV_CODEC_ID_LJPEG) list = LJPEG_FORMATS;
      } else if (codec->id == AV_CODEC_ID_MJPEG) {
        list = FULL_RANGE_JPEG_FORMATS;
      }
      bool listed = false;
      // The requested format is kept only if it is in the list; otherwise the list's first entry
      // is used, including when no format was requested.
      for (const AVPixelFormat* p = list; *p != AV_PIX_FMT_NONE; ++p) listed = listed || *p == format;
      if (!listed) format = list[0];
    }
    // With no codec list and no "-pix_fmt", yuv420p is used.
    if (format == AV_PIX_FMT_NONE) format = AV_PIX_FMT_YUV420P;
    enc->pix_fmt = format;

    if (settings_.IntraOnly) enc->gop_size = 0;
    // "-sameq" without a qscale uses 2, so global_quality becomes 2 × FF_QP2LAMBDA.
    if (settings_.VideoQScale > 0 || settings_.SameQuality) {
      enc->flags |= AV_CODEC_FLAG_QSCALE;
      enc->global_quality = static_cast<int>(kQP2Lambda * (settings_.VideoQScale > 0 ? settings_.VideoQScale : 2));
    }
    // Copies the values into av_malloc memory so the encoder context can own them. An empty
    // setting gives null, which leaves the encoder's default matrix.
    auto matrix = [](const std::vector<uint16_t>& values) -> uint16_t* {
      if (values.empty()) return nullptr;
      auto* copy = static_cast<uint16_t*>(av_malloc(64 * sizeof(uint16_t)));
      std::copy(values.begin(), values.end(), copy);
      return copy;
    };
    enc->intra_matrix = matrix(settings_.IntraMatrix);
    enc->inter_matrix = matrix(settings_.InterMatrix);

    // "start,end,q/start,end,q"; q <= 0 is a quality factor of -q/100.
    if (!settings_.RcOverride.empty()) {
      const auto entries = SplitText(settings_.RcOverride, '/');
      enc->rc_override = static_cast<RcOverride*>(av_calloc(entries.size(), sizeof(RcOverride)));
      enc->rc_override_count = static_cast<int>(entries.size());
      for (size_t i = 0; i < entries.size(); ++i) {
        int start = 0, end = 0, q = 0;
        // "0,100,5/101,200,-80" gives frames 0–100 at qscale 5 with factor 1.0, then frames
        // 101–200 at qscale 0 with factor 0.8.
        if (sscanf(entries[i].c_str(), "%d,%d,%d", &start, &end, &q) != 3)
          throw FFmpegException("error parsing rc_override");
        enc->rc_override[i].start_frame = start;
        enc->rc_override[i].end_frame = end;
        enc->rc_override[i].qscale = q > 0 ? q : 0;
        enc->rc_override[i].quality_factor = q > 0 ? 1.0f : -q / 100.0f;
      }
    }
    // Only when still unset does the occupancy become three quarters of the buffer size, so a 1000
    // buffer gives 750.
    if (enc->rc_initial_buffer_occupancy == 0) enc->rc_initial_buffer_occupancy = enc->rc_buffer_size * 3 / 4;
    // The encoder field holds an offset from 8, so "-dc 10" becomes 2.
    enc->intra_dc_precision = settings_.IntraDCPrecision - 8;
    if (settings_.DoPSNR) enc->flags |= AV_CODEC_FLAG_PSNR;
    if (settings_.DoPass == 1) enc->flags |= AV_CODEC_FLAG_PASS1;
    if (settings_.DoPass == 2) enc->flags |= AV_CODEC_FLAG_PASS2;

    // "0, 10, 1:00" gives 0, 10000000 and 60000000 microseconds. Pieces that trim to empty are
    // skipped, and any bad piece throws.
    for (const auto& text : SplitText(settings_.ForcedKeyFrames, ',')) {
      if (TrimText(text).empty()) continue;
      int64_t time = 0;
      if (av_parse_time(&time, TrimText(text).c_str(), 1) < 0)
        throw FFmpegException(FormatText("Invalid duration specification for force_key_frames: %s", text.c_str()));
      ost.ForcedKeyFrames.push_back(time);
    }
    ost.TopFieldFirst = settings_.TopFieldFirst;
    // Filters are copied per stream; the setting itself stays for later streams.
    ost.Filters = settings_.VideoFilters;
  }
  FinishStream(ost.Stream, skVideo);
  // Only the pixel format is reset after each video stream; the other video settings carry over.
  settings_.PixelFormat = AV_PIX_FMT_NONE;
}

void TCustomFFmpeg::NewAudioStream(int fileIndex) {
  TOutputStream& ost = NewOutputStream(fileIndex, AVMEDIA_TYPE_AUDIO, skAudio, nullptr);
  if (ost.StreamCopy) {
    // A copied audio stream takes the rate and channel count from the settings, with the default
    // layout for that count.
    ost.Stream->codecpar->sample_rate = settings_.AudioSampleRate;
    av_channel_layout_default(&ost.Stream->codecpar->ch_layout, settings_.AudioChannels);
  } else {
    AVCodecContext* enc = ost.Encoder;
    const AVCodec* codec = enc->codec;
    // The quality mode is used only when AudioQScale is above -99999.
    if (settings_.AudioQScale > -99999) {
      enc->flags |= AV_CODEC_FLAG_QSCALE;
      enc->global_quality = static_cast<int>(kQP2Lambda * settings_.AudioQScale);
    }
    av_channel_layout_uninit(&enc->ch_layout);
    // The requested layout is used only if it is in native order and matches the channel count.
    // Otherwise the default layout for the count is used, or stereo when the count is 0.
    if (settings_.AudioChannelLayout.nb_channels == settings_.AudioChannels &&
        settings_.AudioChannelLayout.order == AV_CHANNEL_ORDER_NATIVE)
      av_channel_layout_copy(&enc->ch_layout, &settings_.AudioChannelLayout);
    else
      av_channel_layout_default(&enc->ch_layout, settings_.AudioChannels > 0 ? settings_.AudioChannels : 2);
    // An encoder with a fixed set of layouts gets one of the same channel
    // count, else its first.
    if (codec->ch_layouts) {
      const AVChannelLayout* chosen = nullptr;
      // An exact match anywhere in the list wins; otherwise the first layout with the same channel
      // count is taken.
      for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) {
        if (!av_channel_layout_compare(l, &enc->ch_layout)) chosen = l;
        if (!chosen && l->nb_channels == enc->ch_layout.nb_channels) chosen = l;
      }
      // With no count match, the last stereo layout in the list is taken, else the first listed
      // layout.
      if (!chosen) {
        chosen = codec->ch_layouts;
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
          if (l->nb_channels == 2) chosen = l;
      }
      av_channel_layout_uninit(&enc->ch_layout);
      av_channel_layout_copy(&enc->ch_layout, chosen);
    }

    AVSampleFormat format = settings_.SampleFormat;
    if (codec->sample_fmts) {
      bool listed = false;
      for (const AVSampleFormat* p = codec->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
        listed = listed || *p == format;
      // A sample format the encoder does not list is replaced by its first listed one.
      if (!listed) format = codec->sample_fmts[0];
    }
    // With no codec list and no "-sample_fmt", S16 is used.
    if (format == AV_SAMPLE_FMT_NONE) format = AV_SAMPLE_FMT_S16;
    enc->sample_fmt = format;

    int rate = settings_.AudioSampleRate > 0 ? settings_.AudioSampleRate : 44100;
    if (codec->supported_samplerates) {
      int best = codec->supported_samplerates[0];
      // The nearest rate by absolute difference wins, the earlier one on ties. 44100 against 48000
      // and 32000 picks 48000, since 3900 is less than 12100.
      for (const int* p = codec->supported_samplerates; *p; ++p)
        if (std::abs(*p - rate) < std::abs(best - rate)) best = *p;
      if (best != rate) LogFormat(llWarning, "Requested sampling rate unsupported using closest supported (%d)", best);
      rate = best;
    }
    enc->sample_rate = rate;
    // The time base is one sample, such as 1/48000.
    enc->time_base = {1, rate};
  }
  FinishStream(ost.Stream, skAudio);
}

void TCustomFFmpeg::NewSubtitleStream(int fileIndex) {
  // A subtitle encoder only takes subtitles of its own kind (bitmap or
  // text); without such an input the stream is left out.
  const AVCodec* encoder = nullptr;
  if (!settings_.Codec[skSubtitle].Copy) {
    encoder = ChooseEncoder(fileIndex, AVMEDIA_TYPE_SUBTITLE, skSubtitle);
    const int kind = SubtitleKind(encoder->id);
    // With no input streams at all, the encoder is taken as fitting.
    bool fits = inputStreams_.empty();
    for (const auto& ist : inputStreams_)
      if (!ist->Discarded && !ist->BurnIn && ist->Stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE &&
          (SubtitleKind(ist->Stream->codecpar->codec_id) & kind))
        fits = true;
    if (!fits) {
      LogFormat(llVerbose, "No input subtitles fit the %s encoder; the output gets no subtitle stream", encoder->name);
      // FinishStream still runs with no stream, so the language, disable flag and codec choice do
      // not carry over to a later output.
      FinishStream(nullptr, skSubtitle);
      return;
    }
  }
  TOutputStream& ost = NewOutputStream(fileIndex, AVMEDIA_TYPE_SUBTITLE, skSubtitle, encoder);
  // Subtitle encoders get a microsecond time base.
  if (ost.Encoder) ost.Encoder->time_base = AV_TIME_BASE_Q;
  FinishStream(ost.Stream, skSubtitle);
}

void TCustomFFmpeg::FinishStream(AVStream* stream, TStreamKind kind) {
  // The language is applied to the stream, then cleared either way.
  if (stream && !settings_.Language[kind].empty())
    av_dict_set(&stream->metadata, "language", settings_.Language[kind].c_str(), 0);
  settings_.Language[kind].clear();
  // Indexed by kind in the order video, audio, subtitle.
  static bool TTaskSettings::*const DISABLED[] = {&TTaskSettings::VideoDisable, &TTaskSettings::AudioDisable,
                                                   &TTaskSettings::SubtitleDisable};
  settings_.*DISABLED[kind] = false;
  // The codec choice goes back to its default, with no copy and no name, so each stream needs its
  // own "-vcodec", "-acodec" or "-scodec".
  settings_.Codec[kind] = {};
}
