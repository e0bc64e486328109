// Preparing the run: pairing output streams with input streams, setting up
// copies and encoders, opening codecs, metadata, headers.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>

#include "engine/CodecListLock.h"
#include "engine/CustomFFmpeg.h"
#include "engine/EngineText.h"
#include "engine/FFmpegException.h"
#include "engine/TaskTables.h"
#include "engine/VideoFilterGraph.h"
#include "media/FFLog.h"
#include "media/FFUtils.h"
#include "media/SubpictureOverlay.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace {

const char* KindName(AVMediaType type) { return StreamKindName(type); }

}  // namespace

// Order matters here: streams are paired first because each later step reads an output stream's
// source index, and headers are written last because the muxer needs the codec parameters that
// opening the encoders fills in and the metadata and chapters copied just before.
void TCustomFFmpeg::PrepareRun() {
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  filtered_ = av_frame_alloc();
  // One check covers all three buffers, so any single failed allocation stops the run before
  // anything is opened.
  if (!packet_ || !frame_ || !filtered_) throw FFmpegException("av_mallocz fail");
  // The scaler flags are read here because SetUpEncoding passes them into every video filter graph
  // it builds.
  scalerFlags_ = generic_.ScalerFlags();
  if (!settings_.VStatsFile.empty()) {
    // Appended to: a statistics file of an earlier run is kept.
    vstats_ = fopen(settings_.VStatsFile.c_str(), "a");
    if (!vstats_) throw FFmpegException(::ErrorText(settings_.VStatsFile, AVERROR(errno)));
  }
  PairStreams();
  for (auto& ost : outputStreams_) {
    if (ost->StreamCopy) SetUpStreamCopy(*ost);
    else SetUpEncoding(*ost);
  }
  OpenEncoders();
  OpenDecoders();
  ApplyMetadataMaps();
  WriteHeaders();
  LogStreamMapping();
}

// The unused input stream of the same kind with the most frames (the first
// of equals); restricted to one input while joining.
int TCustomFFmpeg::PairStream(const TOutputStream& ost, int onlyFile) const {
  // Starting bestFrames at -1 lets a stream that reports zero frames still win when nothing better
  // exists. The strict comparison keeps the earlier stream on a tie, so two candidates with 250
  // frames each give the lower index.
  int best = -1;
  int64_t bestFrames = -1;
  for (size_t i = 0; i < inputStreams_.size(); ++i) {
    const TInputStream& ist = *inputStreams_[i];
    // Streams already taken by an earlier output, discarded streams, burn-in subtitles and streams
    // of another media kind are never candidates.
    if (!ist.Unused || ist.Discarded || ist.BurnIn || ist.Stream->codecpar->codec_type != ost.Type) continue;
    if (onlyFile >= 0 && ist.FileIndex != onlyFile) continue;
    if (ist.Stream->nb_frames > bestFrames) {
      best = static_cast<int>(i);
      bestFrames = ist.Stream->nb_frames;
    }
  }
  return best;
}

void TCustomFFmpeg::PairStreams() {
  const auto& maps = settings_.StreamMaps;
  // Explicit maps are positional: entry i describes output stream i, so a partial list is rejected
  // rather than guessed at.
  if (!maps.empty() && maps.size() != outputStreams_.size())
    throw FFmpegException("Number of stream maps must match number of output streams");
  // Turns a file-relative pair such as #1.2 into an index into the flat inputStreams_ list by
  // adding the file's first stream offset; -1 means out of range.
  auto streamAt = [&](int file, int stream) -> int {
    if (file < 0 || file >= static_cast<int>(inputs_.size())) return -1;
    if (stream < 0 || stream >= static_cast<int>(inputs_[file]->Context->nb_streams)) return -1;
    return inputs_[file]->FirstStream + stream;
  };
  for (size_t i = 0; i < outputStreams_.size(); ++i) {
    TOutputStream& ost = *outputStreams_[i];
    if (!maps.empty()) {
      const TStreamMap& map = maps[i];
      const int source = streamAt(map.FileIndex, map.StreamIndex);
      if (source < 0) throw FFmpegException(FormatText("Could not find input stream #%d.%d", map.FileIndex, map.StreamIndex));
      // The sync stream is resolved separately; it only differs from the source when a map names
      // one, and LogStreamMapping shows it in that case.
      const int sync = streamAt(map.SyncFileIndex, map.SyncStreamIndex);
      if (sync < 0)
        throw FFmpegException(FormatText("Could not find sync stream #%d.%d", map.SyncFileIndex, map.SyncStreamIndex));
      const AVMediaType inType = inputStreams_[source]->Stream->codecpar->codec_type;
      if (inType != ost.Type)
        throw FFmpegException(FormatText("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)", map.FileIndex,
                                         map.StreamIndex, KindName(inType), ost.FileIndex, ost.Index,
                                         KindName(ost.Type)));
      ost.SourceIndex = source;
      ost.SyncIndex = sync;
    } else {
      int source = PairStream(ost, joinMode_ ? joinInput_ : -1);
      // The fallback ignores the Unused flag, so an output may share a source with an earlier
      // output. The loop keeps overwriting source, so the last matching stream wins. It applies
      // only without a program id and outside join mode.
      if (source < 0 && settings_.ProgramId < 0 && !joinMode_) {
        for (size_t j = 0; j < inputStreams_.size(); ++j) {
          const TInputStream& ist = *inputStreams_[j];
          if (!ist.Discarded && !ist.BurnIn && ist.Stream->codecpar->codec_type == ost.Type) source = static_cast<int>(j);
        }
      }
      if (source < 0) {
        // The output layout is printed before the error so the unmatched stream can be seen in
        // context.
        av_dump_format(outputs_[ost.FileIndex]->Context, ost.FileIndex, outputs_[ost.FileIndex]->FileName.c_str(), 1);
        throw FFmpegException(FormatText("Could not find input stream matching output stream #%d.%d (%s)",
                                         ost.FileIndex, ost.Index, KindName(ost.Type)));
      }
      ost.SourceIndex = source;
      ost.SyncIndex = source;
    }
    // Marking the source as used keeps PairStream from handing it to a later output of the same
    // kind.
    inputStreams_[ost.SourceIndex]->Unused = false;
  }
  // Checked after all pairing, so every output file must end up with at least one stream.
  for (size_t i = 0; i < outputs_.size(); ++i)
    if (outputs_[i]->Context->nb_streams == 0)
      throw FFmpegException(FormatText("Output file #%d does not contain any stream", static_cast<int>(i)));
}

void TCustomFFmpeg::SetUpStreamCopy(TOutputStream& ost) {
  const TInputStream& ist = *inputStreams_[ost.SourceIndex];
  const AVCodecParameters* in = ist.Stream->codecpar;
  AVCodecParameters* out = ost.Stream->codecpar;
  const AVOutputFormat* format = outputs_[ost.FileIndex]->Context->oformat;
  // Rejects extradata whose size plus the padding would overflow an int.
  if (in->extradata_size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
    throw FFmpegException("icodec.extradata_size is invalid (too large)");
  // The requested tag and sample aspect are read before avcodec_parameters_copy overwrites the
  // output parameters with the input's.
  const uint32_t requestedTag = out->codec_tag;
  const AVRational sar = ost.Stream->sample_aspect_ratio;
  if (avcodec_parameters_copy(out, in) < 0) throw FFmpegException("av_mallocz fail");
  // The input's tag stays where the output format accepts it.
  if (requestedTag) out->codec_tag = requestedTag;
  else if (format->codec_tag && av_codec_get_id(format->codec_tag, in->codec_tag) != in->codec_id)
    out->codec_tag = 0;
  // A sample aspect set on the output stream wins; a zero numerator means none was set, so the
  // input stream's is used.
  if (sar.num) ost.Stream->sample_aspect_ratio = sar;
  else ost.Stream->sample_aspect_ratio = ist.Stream->sample_aspect_ratio;
  ost.Stream->time_base = ist.Stream->time_base;
  ost.Stream->avg_frame_rate = ist.Stream->avg_frame_rate;
  ost.Stream->r_frame_rate = ist.Stream->r_frame_rate;
  // For copied audio, block_align is reset for MP3 when it is 1 and always for AC3.
  if (out->codec_type == AVMEDIA_TYPE_AUDIO &&
      ((out->block_align == 1 && out->codec_id == AV_CODEC_ID_MP3) || out->codec_id == AV_CODEC_ID_AC3))
    out->block_align = 0;

  if (ost.Type == AVMEDIA_TYPE_AUDIO) {
    // Copied audio is never decoded, so any volume other than 256 and any audio hook are refused
    // here rather than silently ignored.
    if (settings_.AudioVolume != 256) throw FFmpegException("-acodec copy and -vol are incompatible (frames are not decoded)");
    if (audioHookSet_) throw FFmpegException("-acodec copy and AudioHook are incompatible (frames are not decoded)");
  } else if (ost.Type == AVMEDIA_TYPE_VIDEO) {
    // For copied video, the video hook, -vhook chains and preview post hooks all need decoded
    // frames and are refused.
    if (videoHookSet_) throw FFmpegException("-vcodec copy and VideoHook are incompatible (frames are not decoded)");
    if (!videoHooks_.Empty()) throw FFmpegException("-vcodec copy and -vhook are incompatible (frames are not decoded)");
    if (previewFlags_) throw FFmpegException("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
  }
}

void TCustomFFmpeg::SetUpEncoding(TOutputStream& ost) {
  const TInputStream& ist = *inputStreams_[ost.SourceIndex];
  const AVCodecParameters* in = ist.Stream->codecpar;
  AVCodecContext* enc = ost.Encoder;
  if (ost.Type == AVMEDIA_TYPE_VIDEO) {
    if (in->format == AV_PIX_FMT_NONE) throw FFmpegException("Video pixel format is unknown, stream cannot be encoded");
    // An encoder size that was not set (zero or negative) takes the input's dimensions.
    if (enc->width <= 0 || enc->height <= 0) {
      enc->width = in->width;
      enc->height = in->height;
    }
    ost.SourceWidth = in->width;
    ost.SourceHeight = in->height;
    ost.SourceFormat = static_cast<AVPixelFormat>(in->format);
    // With a filter chain, the graph is built from the input's size, format and aspect toward the
    // encoder's requested size and pixel format. The encoder then takes whatever size the graph
    // actually produces.
    if (!ost.Filters.empty()) {
      TFilterGraphShape shape;
      shape.Width = in->width;
      shape.Height = in->height;
      shape.Format = static_cast<AVPixelFormat>(in->format);
      shape.SampleAspect = ist.Stream->sample_aspect_ratio;
      shape.OutputWidth = enc->width;
      shape.OutputHeight = enc->height;
      shape.OutputFormat = enc->pix_fmt;
      shape.Chain = ost.Filters;
      shape.ScalerFlags = scalerFlags_;
      ost.Graph = std::make_unique<TVideoFilterGraph>();
      std::string error;
      if (!ost.Graph->Open(shape, error))
        throw FFmpegException(error.empty() ? "Error opening filters!" : "Error opening filters: " + error);
      enc->width = ost.Graph->OutputWidth();
      enc->height = ost.Graph->OutputHeight();
    }
  } else if (ost.Type == AVMEDIA_TYPE_AUDIO) {
    // The FIFO uses the encoder's sample format and channel count, with room for 1024 samples per
    // channel to begin with.
    ost.Fifo = av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024);
    if (!ost.Fifo) throw FFmpegException("av_fifo_alloc fail");
  }

  // Two passes: the statistics go to, or come from, one log file per stream.
  if (settings_.DoPass && ost.Type == AVMEDIA_TYPE_VIDEO) {
    // The log name uses the stream's position in outputStreams_, so with no PassLogFile the first
    // stream uses "ffmpeg2pass-0.log" and the third "ffmpeg2pass-2.log".
    int position = 0;
    for (size_t i = 0; i < outputStreams_.size(); ++i)
      if (outputStreams_[i].get() == &ost) position = static_cast<int>(i);
    const std::string prefix = settings_.PassLogFile.empty() ? "ffmpeg2pass" : settings_.PassLogFile;
    const std::string logName = FormatText("%s-%d.log", prefix.c_str(), position);
    if (settings_.DoPass == 1) {
      // Pass 1 creates or truncates the log, and the encoder's statistics are written there during
      // the run.
      ost.PassLog = fopen(logName.c_str(), "wb");
      if (!ost.PassLog) throw FFmpegException(FormatText("Cannot write log file %s for pass-1 encoding", logName.c_str()));
    } else {
      // Reading to the end sets eof, so good() is false even after a full read. The error is
      // raised only when no text was read either, which covers both a missing file and an empty
      // one.
      std::ifstream file(logName, std::ios::binary);
      std::string text(std::istreambuf_iterator<char>(file), {});
      if (!file.good() && text.empty())
        throw FFmpegException(
            FormatText("Cannot read file: Error reading log file \"%s\" for pass-2 encoding", logName.c_str()));
      // The whole pass-1 log is handed to the encoder as its input statistics.
      enc->stats_in = av_strdup(text.c_str());
    }
  }
}

void TCustomFFmpeg::OpenEncoders() {
  for (auto& ostPtr : outputStreams_) {
    TOutputStream& ost = *ostPtr;
    if (ost.StreamCopy) continue;
    AVCodecContext* enc = ost.Encoder;
    // A missing context is reported with codec id 0.
    if (!enc || !enc->codec)
      throw FFmpegException(FormatText("Encoder (codec id %d) not found for output stream #%d.%d (%s)",
                                       enc ? enc->codec_id : 0, ost.FileIndex, ost.Index, KindName(ost.Type)));
    // Subtitle encoders take the source's size and, when they have none of their own, a copy of
    // its extradata. av_mallocz leaves the padding bytes past the copied data zeroed.
    if (ost.Type == AVMEDIA_TYPE_SUBTITLE) {
      const AVCodecParameters* in = inputStreams_[ost.SourceIndex]->Stream->codecpar;
      enc->width = in->width;
      enc->height = in->height;
      if (in->extradata_size && !enc->extradata) {
        enc->extradata = static_cast<uint8_t*>(av_mallocz(in->extradata_size + AV_INPUT_BUFFER_PADDING_SIZE));
        memcpy(enc->extradata, in->extradata, in->extradata_size);
        enc->extradata_size = in->extradata_size;
      }
    }
    // A failed open forgets the codec.
    const AVCodec* codec = enc->codec;
    int result;
    {
      // The open runs under the shared codec-list lock, and EncoderOpened is recorded while the
      // lock is still held.
      std::lock_guard<std::mutex> guard(CodecListLock());
      result = avcodec_open2(enc, codec, nullptr);
      ost.EncoderOpened = result >= 0;
    }
    if (result < 0) {
      Log(llError, ::ErrorText(codec->name, result));
      throw FFmpegException(FormatText(
          "Error while opening encoder for output stream #%d.%d (%s) - maybe incorrect parameters such as bit_rate, "
          "rate, width or height. Please check error log message to find out more detail information.",
          ost.FileIndex, ost.Index, KindName(ost.Type)));
    }
    // Once the encoder is open, its settings become the stream's parameters and time base; video
    // also takes the encoder's frame rate.
    avcodec_parameters_from_context(ost.Stream->codecpar, enc);
    ost.Stream->time_base = enc->time_base;
    if (ost.Type == AVMEDIA_TYPE_VIDEO) ost.Stream->avg_frame_rate = enc->framerate;
  }
  // Bitstream filters take the stream's parameters as they now stand.
  for (auto& ost : outputStreams_) {
    // Each bitstream filter is initialised only after all encoders are open, so it sees final
    // parameters; copied streams get the values SetUpStreamCopy set.
    for (AVBSFContext* bsf : ost->BitstreamFilters) {
      avcodec_parameters_copy(bsf->par_in, ost->Stream->codecpar);
      bsf->time_base_in = ost->Stream->time_base;
      if (av_bsf_init(bsf) < 0) throw FFmpegException(FormatText("Unknown bitstream filter %s", bsf->filter->name));
    }
  }
}

void TCustomFFmpeg::OpenDecoder(TInputStream& ist) {
  const AVCodecParameters* par = ist.Stream->codecpar;
  const char* kind = KindName(par->codec_type);
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec)
    throw FFmpegException(FormatText("Decoder (codec id %d) not found for input stream #%d.%d (%s)", par->codec_id,
                                     ist.FileIndex, ist.Stream->index, kind));
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  // A context that cannot be filled from the stream parameters is freed before throwing.
  if (!dec || avcodec_parameters_to_context(dec, par) < 0) {
    avcodec_free_context(&dec);
    throw FFmpegException(FormatText("Error while opening decoder for input stream #%d.%d (%s)", ist.FileIndex,
                                     ist.Stream->index, kind));
  }
  dec->pkt_timebase = ist.Stream->time_base;
  dec->thread_count = settings_.ThreadCount;
  // The generic codec options are passed to the decoder open; whatever entries remain in the
  // dictionary afterwards are freed on success and on failure alike.
  AVDictionary* options = generic_.CodecDictionary(codec, false);
  int result;
  {
    std::lock_guard<std::mutex> guard(CodecListLock());
    result = avcodec_open2(dec, codec, &options);
    // ist.Decoder is set only on success, so a failed stream stays without a decoder, and its
    // context is freed below.
    if (result >= 0) ist.Decoder = dec;
  }
  av_dict_free(&options);
  if (result < 0) {
    avcodec_free_context(&dec);
    throw FFmpegException(FormatText("Error while opening decoder for input stream #%d.%d (%s)", ist.FileIndex,
                                     ist.Stream->index, kind));
  }
  // Each stream starts before zero by its decoder's delay.
  const AVRational rate = ist.Stream->r_frame_rate;
  // Example: at 25 fps (rate 25/1) with has_b_frames 2, Pts starts at -2 * 1000000 * 1 / 25 =
  // -80000 microseconds. An unknown rate gives 0.
  ist.Pts = rate.num && rate.den ? -static_cast<int64_t>(dec->has_b_frames) * AV_TIME_BASE * rate.den / rate.num : 0;
  // No timestamp has been seen yet, and IsStart marks the first packet still to come.
  ist.NextDts = AV_NOPTS_VALUE;
  ist.NextPts = AV_NOPTS_VALUE;
  ist.IsStart = true;
}

void TCustomFFmpeg::OpenDecoders() {
  for (size_t i = 0; i < inputStreams_.size(); ++i) {
    TInputStream& ist = *inputStreams_[i];
    // Streams that already have a decoder, and discarded ones, are skipped. In join mode only the
    // joined input's streams are opened.
    if (ist.Decoder || ist.Discarded) continue;
    if (joinMode_ && ist.FileIndex != joinInput_) continue;
    // Burn-in subtitle streams get an overlay instead of an ordinary decoder.
    if (ist.BurnIn) {
      OpenOverlay(ist);
      continue;
    }
    // A decoder is opened only when at least one encoded output, not a copy, reads from this
    // stream.
    bool needed = false;
    for (const auto& ost : outputStreams_)
      if (ost->SourceIndex == static_cast<int>(i) && !ost->StreamCopy) needed = true;
    if (needed) OpenDecoder(ist);
  }
}

// The chosen subpicture stream is drawn into its file's video; a stream
// that cannot be decoded leaves the video as it is, with a log line.
void TCustomFFmpeg::OpenOverlay(TInputStream& ist) {
  TInputFile& file = *inputs_[ist.FileIndex];
  // At most one overlay per input file: once one is open or has failed, further burn-in streams of
  // that file are ignored.
  if (file.Overlay || file.OverlayFailed) return;
  int width = 0, height = 0;
  // The canvas takes the size of the first video stream in the same file; with none, it is built
  // from 0 x 0.
  for (const auto& other : inputStreams_) {
    if (other->FileIndex != ist.FileIndex || other->Stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    width = other->Stream->codecpar->width;
    height = other->Stream->codecpar->height;
    break;
  }
  auto overlay = std::make_unique<TSubpictureOverlay>();
  if (!overlay->Open(ist.Stream->codecpar, ist.Stream->time_base, file.Properties.SubtitlePalette,
                     DvdSubpictureCanvas(width, height))) {
    LogFormat(llError, "Subtitle stream #%d.%d cannot be burned in: %s", ist.FileIndex, ist.Stream->index,
              overlay->LastErrorMessage().c_str());
    file.OverlayFailed = true;
    return;
  }
  file.Overlay = std::move(overlay);
}

void TCustomFFmpeg::ApplyMetadataMaps() {
  // Selects a metadata dictionary: 's', 'c' and 'p' pick a stream, chapter or program by index,
  // and any other kind picks the file's global metadata. An out-of-range index throws.
  auto metadataOf = [](AVFormatContext* ctx, char kind, int index) -> AVDictionary** {
    const char* what = kind == 's' ? "stream" : kind == 'c' ? "chapter" : kind == 'p' ? "program" : nullptr;
    switch (kind) {
      case 's':
        if (index < 0 || index >= static_cast<int>(ctx->nb_streams)) break;
        return &ctx->streams[index]->metadata;
      case 'c':
        if (index < 0 || index >= static_cast<int>(ctx->nb_chapters)) break;
        return &ctx->chapters[index]->metadata;
      case 'p':
        if (index < 0 || index >= static_cast<int>(ctx->nb_programs)) break;
        return &ctx->programs[index]->metadata;
      default: return &ctx->metadata;
    }
    throw FFmpegException(FormatText("Invalid %s index %d while processing metadata maps", what, index));
  };
  for (const auto& map : settings_.MetadataMaps) {
    if (map.OutFile < 0 || map.OutFile >= static_cast<int>(outputs_.size()))
      throw FFmpegException(FormatText("Invalid %s index %d while processing metadata maps", "output file", map.OutFile));
    if (map.InFile < 0 || map.InFile >= static_cast<int>(inputs_.size()))
      throw FFmpegException(FormatText("Invalid %s index %d while processing metadata maps", "input file", map.InFile));
    AVDictionary** to = metadataOf(outputs_[map.OutFile]->Context, map.OutKind, map.OutIndex);
    AVDictionary** from = metadataOf(inputs_[map.InFile]->Context, map.InKind, map.InIndex);
    // With AV_DICT_DONT_OVERWRITE, keys already present stay, so the first map to set a key wins.
    av_dict_copy(to, *from, AV_DICT_DONT_OVERWRITE);
  }
  // Without maps, each output keeps the first input's global metadata, and
  // each stream its source stream's.
  if (settings_.MetadataMaps.empty() && !inputs_.empty())
    for (auto& file : outputs_) av_dict_copy(&file->Context->metadata, inputs_[0]->Context->metadata, AV_DICT_DONT_OVERWRITE);
  // Stream metadata is always copied from the source stream, whether or not maps exist, without
  // replacing keys already set.
  for (auto& ost : outputStreams_)
    av_dict_copy(&ost->Stream->metadata, inputStreams_[ost->SourceIndex]->Stream->metadata, AV_DICT_DONT_OVERWRITE);

  auto copyChapters = [&](int in, int out) {
    AVFormatContext* is = inputs_[in]->Context;
    AVFormatContext* os = outputs_[out]->Context;
    const int64_t offset = inputs_[in]->TsOffset;
    for (unsigned i = 0; i < is->nb_chapters; ++i) {
      const AVChapter* chapter = is->chapters[i];
      // The shift moves chapters by the input's timestamp offset minus the start time, in the
      // chapter's time base. Example: offset 0, start time 10 s (10000000 us), time base 1/1000
      // gives -10000, so a chapter spanning 5000..20000 becomes 0..10000.
      const int64_t shift = av_rescale_q(offset - settings_.StartTime, AV_TIME_BASE_Q, chapter->time_base);
      // A recording time of INT64_MAX means no limit, so no chapter is cut at the end.
      const int64_t limit = settings_.RecordingTime == INT64_MAX
                                ? INT64_MAX
                                : av_rescale_q(settings_.RecordingTime, AV_TIME_BASE_Q, chapter->time_base);
      // Chapters that end before zero are dropped. The first chapter that starts past the limit
      // ends the loop, so the chapters after it are not examined.
      if (chapter->end + shift < 0) continue;
      if (chapter->start + shift > limit) break;
      // The chapter array grows by one slot before each copy.
      auto** chapters = static_cast<AVChapter**>(av_realloc_array(os->chapters, os->nb_chapters + 1, sizeof(AVChapter*)));
      if (!chapters) throw FFmpegException("av_mallocz fail");
      os->chapters = chapters;
      auto* copy = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
      if (!copy) throw FFmpegException("av_mallocz fail");
      copy->id = chapter->id;
      copy->time_base = chapter->time_base;
      // Start and end are clamped to the kept range, and the chapter metadata is copied in full.
      copy->start = std::max<int64_t>(0, chapter->start + shift);
      copy->end = std::min(limit, chapter->end + shift);
      av_dict_copy(&copy->metadata, chapter->metadata, 0);
      os->chapters[os->nb_chapters++] = copy;
    }
  };
  for (const auto& map : settings_.ChapterMaps) {
    if (map.InFile < 0 || map.InFile >= static_cast<int>(inputs_.size()))
      throw FFmpegException(FormatText("Invalid input file index %d in chapter mapping.", map.InFile));
    if (map.OutFile < 0 || map.OutFile >= static_cast<int>(outputs_.size()))
      throw FFmpegException(FormatText("Invalid output file index %d in chapter mapping.", map.OutFile));
    copyChapters(map.InFile, map.OutFile);
  }
  // Without chapter maps, only the first input that has chapters supplies them, to every output.
  if (settings_.ChapterMaps.empty()) {
    for (size_t in = 0; in < inputs_.size(); ++in) {
      if (!inputs_[in]->Context->nb_chapters) continue;
      for (size_t out = 0; out < outputs_.size(); ++out) copyChapters(static_cast<int>(in), static_cast<int>(out));
      break;
    }
  }
}

void TCustomFFmpeg::WriteHeaders() {
  for (size_t i = 0; i < outputs_.size(); ++i) {
    TOutputFile& file = *outputs_[i];
    AVFormatContext* oc = file.Context;
    AVDictionary* options = generic_.FormatDictionary(oc->oformat->priv_class, true);
    const AVClass* priv = oc->oformat->priv_class;
    // "preload" is set from the file only when the muxer offers that option and the user's options
    // do not already name it.
    if (priv && av_opt_find(&priv, "preload", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) && !av_dict_get(options, "preload", nullptr, 0))
      av_dict_set_int(&options, "preload", file.Preload, 0);
    // "loop" is set whenever LoopOutput is zero or more and the muxer knows the option, overriding
    // any user value.
    if (file.LoopOutput >= 0 && priv && av_opt_find(&priv, "loop", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
      av_dict_set_int(&options, "loop", file.LoopOutput, 0);
    const int result = avformat_write_header(oc, &options);
    // Options the muxer did not consume are discarded with the dictionary.
    av_dict_free(&options);
    if (result < 0) {
      Log(llError, ::ErrorText(file.FileName, result));
      throw FFmpegException(
          FormatText("Could not write header for output file #%d (incorrect codec parameters ?)", static_cast<int>(i)));
    }
    // Both flags are set only after a successful header write.
    file.HeaderWritten = true;
    file.HeaderEverWritten = true;
  }
}

void TCustomFFmpeg::LogStreamMapping() {
  // A negative verbosity suppresses the whole mapping report.
  if (settings_.Verbose < 0) return;
  Log(llInfo, "Stream mapping:");
  for (const auto& ost : outputStreams_) {
    const TInputStream& source = *inputStreams_[ost->SourceIndex];
    std::string line = FormatText("  Stream #%d.%d -> #%d.%d (%s)", source.FileIndex, source.Stream->index,
                                  ost->FileIndex, ost->Index,
                                  ost->StreamCopy ? "copy" : ost->Encoder->codec->name);
    // The sync stream is shown only when it differs from the source, which happens only through
    // explicit stream maps.
    if (ost->SyncIndex != ost->SourceIndex) {
      const TInputStream& sync = *inputStreams_[ost->SyncIndex];
      line += FormatText(" [sync #%d.%d (%s)]", sync.FileIndex, sync.Stream->index,
                         KindName(sync.Stream->codecpar->codec_type));
    }
    Log(llInfo, line);
  }
}
