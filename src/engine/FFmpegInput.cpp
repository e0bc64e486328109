// Opening an input: format, protocol, program, stream probing, start time,
// and the settings its streams hand on to the outputs.
#include <cmath>

#include "engine/CodecLookup.h"
#include "engine/CustomFFmpeg.h"
#include "engine/EngineText.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegWatchdog.h"
#include "engine/TaskTables.h"
#include "engine/VideoFilterGraph.h"
#include "media/FFLog.h"
#include "media/FFUtils.h"
#include "media/SubpictureOverlay.h"

TInputStream::TInputStream() = default;
TInputStream::~TInputStream() = default;
TInputFile::TInputFile() = default;
TInputFile::~TInputFile() = default;

// Returns nullptr for any index outside the opened inputs, including negative ones.
AVFormatContext* TCustomFFmpeg::InputContext(int index) const {
  return index >= 0 && index < static_cast<int>(inputs_.size()) ? inputs_[index]->Context : nullptr;
}

// lastError_ is cleared first, so a false result always carries this call's reason. Exceptions
// from OpenInputFile (unknown format, allocation failure) pass through to the caller.
bool TCustomFFmpeg::OpenInput(const std::string& fileName) {
  lastError_.clear();
  if (static_cast<int>(inputs_.size()) >= maxFiles_) {
    lastError_ = FormatText("max input files %d reached", maxFiles_);
    return false;
  }
  return OpenInputFile(fileName);
}

// There are two ways to fail. It throws for an unknown forced format or a failed allocation, and
// returns false with lastError_ set for the rest. The per-file settings (StartTime, VideoChannel,
// forced codec names, InputTsScale) are reset only on success, so a failed open leaves them for a
// retry.
bool TCustomFFmpeg::OpenInputFile(const std::string& fileName) {
  const AVInputFormat* format = nullptr;
  if (!settings_.FileFormat.empty()) {
    format = av_find_input_format(settings_.FileFormat.c_str());
    if (!format) throw FFmpegException(FormatText("Unknown input format: \"%s\"", settings_.FileFormat.c_str()));
  }

  AVFormatContext* ic = avformat_alloc_context();
  if (!ic) throw FFmpegException("avformat_alloc_context failed");
  // Forced decoders must exist and fit their media type.
  static const AVMediaType KIND_TYPES[] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE};
  // The strictness used to check forced decoders is the generic "strict" option of the video
  // codec, and it is applied to all three kinds.
  const int strictness = static_cast<int>(generic_.CodecInt("strict", AVMEDIA_TYPE_VIDEO));
  // KIND_TYPES is indexed by kind, giving video, audio and subtitle for indexes 0, 1 and 2. A
  // copied stream, or one with no forced name, is not checked. FindCodecByName leaves its reason
  // in lastError_.
  for (int kind = 0; kind < STREAM_KIND_COUNT; ++kind) {
    const TCodecChoice& choice = settings_.Codec[kind];
    if (choice.Copy || choice.Name.empty()) continue;
    if (!FindCodecByName(choice.Name, KIND_TYPES[kind], false, strictness, lastError_)) {
      avformat_free_context(ic);
      return false;
    }
  }

  // The dictionary holds the generic format options, checked against the forced format's private
  // class when one is set. The capture channel and standard are added only when they have values.
  AVDictionary* options = generic_.FormatDictionary(format ? format->priv_class : nullptr, false);
  if (settings_.VideoChannel) av_dict_set_int(&options, "channel", settings_.VideoChannel, 0);
  if (!settings_.VideoStandard.empty()) av_dict_set(&options, "standard", settings_.VideoStandard.c_str(), 0);
  std::string detail;
  int result;
  {
    // The watchdog is scoped to the blocking open call alone.
    TWatchdog watchdog(*this);
    result = OpenMediaInput(&ic, fileName, format, &options, &detail);
  }
  av_dict_free(&options);
  // For example, the message is the file name with the error text, followed by " (detail)" when
  // the opener gave a detail string.
  if (result < 0) {
    lastError_ = ::ErrorText(fileName, result);
    if (!detail.empty()) lastError_ += " (" + detail + ")";
    return false;
  }

  // Selecting a program first discards every stream, then re-enables only the streams of the
  // matching program and discards the other programs. For example, with programs 1 and 3 and
  // ProgramId 3, only the streams listed by program 3 stay. When no program matches, the input is
  // closed and the call fails.
  if (settings_.ProgramId >= 0) {
    bool found = false;
    for (unsigned i = 0; i < ic->nb_streams; ++i) ic->streams[i]->discard = AVDISCARD_ALL;
    for (unsigned i = 0; i < ic->nb_programs; ++i) {
      AVProgram* program = ic->programs[i];
      if (program->id != settings_.ProgramId) {
        program->discard = AVDISCARD_ALL;
        continue;
      }
      found = true;
      for (unsigned j = 0; j < program->nb_stream_indexes; ++j)
        ic->streams[program->stream_index[j]]->discard = AVDISCARD_DEFAULT;
    }
    if (!found) {
      lastError_ = "Specified program id not found";
      CloseMediaInput(&ic);
      return false;
    }
  }

  // The callback sees the opened context before probing, while its streams can still be adjusted.
  if (OnBeforeFindStreamInfo) OnBeforeFindStreamInfo(ic);
  {
    TWatchdog watchdog(*this);
    result = avformat_find_stream_info(ic, nullptr);
  }
  if (result < 0) {
    lastError_ = FormatText("%s: could not find codec parameters", fileName.c_str());
    if (settings_.Verbose >= 0) Log(llVerbose, lastError_);
    CloseMediaInput(&ic);
    return false;
  }

  // The seek target is StartTime plus the container's start_time. For example, StartTime 5000000
  // with start_time 1400000 gives 6400000 µs. A seek is made only when StartTime is nonzero, and a
  // failed seek is only logged.
  int64_t timestamp = settings_.StartTime;
  if (ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
  if (settings_.StartTime != 0) {
    if (av_seek_frame(ic, -1, timestamp, AVSEEK_FLAG_BACKWARD) < 0 && settings_.Verbose > 0)
      LogFormat(llVerbose, "%s: could not seek to position %0.3f", fileName.c_str(), timestamp / 1000000.0);
  }

  auto file = std::make_unique<TInputFile>();
  file->Context = ic;
  file->FileName = fileName;
  file->Properties = MediaInputProperties(ic);
  // SetUpInputStreams appends to inputStreams_, so this file's streams occupy FirstStream to
  // FirstStream + StreamCount - 1.
  file->FirstStream = static_cast<int>(inputStreams_.size());
  // Unless CopyTs is set, the seek target is subtracted. With the example above and InputTsOffset
  // 0, the offset is -6400000, so the file's timestamps start near zero.
  file->TsOffset = settings_.InputTsOffset - (settings_.CopyTs ? 0 : timestamp);
  settings_.StartTime = 0;
  const int fileIndex = static_cast<int>(inputs_.size());
  SetUpInputStreams(*file, fileIndex);

  // The source's own duration is preferred over the container's. totalDuration_ grows to the
  // longest positive input duration only while no recording time limits the run.
  file->Duration = file->Properties.Duration != AV_NOPTS_VALUE ? file->Properties.Duration : ic->duration;
  if (file->Duration != AV_NOPTS_VALUE && file->Duration > 0 && file->Duration > totalDuration_ &&
      settings_.RecordingTime == INT64_MAX)
    totalDuration_ = file->Duration;

  if (settings_.Verbose >= 0) av_dump_format(ic, fileIndex, fileName.c_str(), 0);
  inputs_.push_back(std::move(file));
  settings_.VideoChannel = 0;
  for (auto& choice : settings_.Codec) choice.Name.clear();
  settings_.InputTsScale.clear();
  return true;
}

// One TInputStream is made per container stream, discarded ones included, so stream i of the file
// is entry FirstStream + i. Video and audio parameters are copied into settings_ per stream, so
// with several streams of a kind the last one's values remain.
void TCustomFFmpeg::SetUpInputStreams(TInputFile& file, int fileIndex) {
  AVFormatContext* ic = file.Context;
  const TInputProperties& source = file.Properties;
  file.StreamCount = static_cast<int>(ic->nb_streams);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    AVCodecParameters* par = st->codecpar;
    auto ist = std::make_unique<TInputStream>();
    ist->FileIndex = fileIndex;
    ist->Stream = st;
    // InputTsScale is keyed by the stream's index within this file.
    auto scale = settings_.InputTsScale.find(static_cast<int>(i));
    if (scale != settings_.InputTsScale.end()) ist->TsScale = scale->second;

    switch (par->codec_type) {
      case AVMEDIA_TYPE_VIDEO: {
        settings_.FrameWidth = par->width;
        settings_.FrameHeight = par->height;
        settings_.PixelFormat = static_cast<AVPixelFormat>(par->format);
        // The stream's aspect ratio wins over the codec's. The frame aspect is sar × width /
        // height, for example 1:1 at 1920×1080 gives 1.778. It is 0 when the height is not
        // positive.
        const AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : par->sample_aspect_ratio;
        settings_.InputSampleAspect = sar;
        settings_.FrameAspectRatio = par->height > 0 ? av_q2d(sar) * par->width / par->height : 0;
        const AVRational rate = st->r_frame_rate;
        // The rates are logged only when both denominators are nonzero and the average rate is set
        // and differs. The container's r_frame_rate is used either way.
        if (st->avg_frame_rate.num && av_cmp_q(st->avg_frame_rate, rate) != 0 && rate.den && st->avg_frame_rate.den)
          LogFormat(llInfo,
                    "Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> %2.2f "
                    "(%d/%d)",
                    i, av_q2d(st->avg_frame_rate), st->avg_frame_rate.num, st->avg_frame_rate.den, av_q2d(rate),
                    rate.num, rate.den);
        settings_.FrameRate = rate;
        if (settings_.VideoDisable) st->discard = AVDISCARD_ALL;
        else if (settings_.VideoDiscard) st->discard = static_cast<AVDiscard>(settings_.VideoDiscard);
        break;
      }
      case AVMEDIA_TYPE_AUDIO:
        // The source may keep one audio stream of several.
        if (source.AudioStreamId >= 0 && st->id != source.AudioStreamId) {
          st->discard = AVDISCARD_ALL;
          break;
        }
        // The layout is cleared first so that an earlier stream's layout cannot remain. Only
        // native-order layouts are copied, while the channel count is always taken.
        av_channel_layout_uninit(&settings_.AudioChannelLayout);
        if (par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) av_channel_layout_copy(&settings_.AudioChannelLayout, &par->ch_layout);
        settings_.AudioChannels = par->ch_layout.nb_channels;
        // The source may ask for its audio with another channel count.
        if (source.AudioChannels > 0 && source.AudioChannels != settings_.AudioChannels) {
          av_channel_layout_uninit(&settings_.AudioChannelLayout);
          // The requested count gets the default layout for that many channels. For example, 2
          // gives the default stereo layout.
          av_channel_layout_default(&settings_.AudioChannelLayout, source.AudioChannels);
          settings_.AudioChannels = source.AudioChannels;
        }
        settings_.AudioSampleRate = par->sample_rate;
        settings_.SampleFormat = static_cast<AVSampleFormat>(par->format);
        if (settings_.AudioDisable) st->discard = AVDISCARD_ALL;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        // The subpicture stream the source names is burned into the video;
        // the others are not wanted then.
        if (source.SubtitleStreamId >= 0) {
          if (st->id == source.SubtitleStreamId) ist->BurnIn = true;
          else st->discard = AVDISCARD_ALL;
        }
        // A burned-in stream survives SubtitleDisable, since the video still needs it.
        if (settings_.SubtitleDisable && !ist->BurnIn) st->discard = AVDISCARD_ALL;
        break;
      default:
        // Navigation packets and other data carry nothing to convert.
        st->discard = AVDISCARD_ALL;
        break;
    }
    // Discarded reflects the final discard choice made above, whichever rule set it.
    ist->Discarded = st->discard == AVDISCARD_ALL;
    inputStreams_.push_back(std::move(ist));
  }
}
