// Opening inputs and outputs through the one open path: the address
// registry, real muxing and demuxing, error codes and interrupts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/FFLog.h"
#include "media/FFUtils.h"
#include "media/Interrupt.h"
#include "media/MediaOpen.h"
#include "media/Protocols.h"
#include "media/UnicodeProtocol.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Rate of the test audio, and also its time base, so one pts step is one sample.
constexpr int kSampleRate = 8000;

// One second of a 16-bit mono saw tooth, little endian.
std::string Samples() {
  std::string bytes;
  for (int i = 0; i < kSampleRate; ++i) {
    // The value climbs from -30000 to 29700 in steps of 300 and starts over every 200 samples; the
    // low byte is pushed first.
    const int16_t value = static_cast<int16_t>((i % 200) * 300 - 30000);
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>((value >> 8) & 0xFF));
  }
  return bytes;
}

// Muxes the samples into a WAV file; the muxer seeks back to fill in the
// sizes, so the whole write path is used.
int WriteWav(const std::string& name, const std::string& samples) {
  AVFormatContext* output = nullptr;
  // The format is forced to wav, so neither the extension nor an address prefix in the name plays
  // a part in choosing it.
  int result = avformat_alloc_output_context2(&output, nullptr, "wav", name.c_str());
  if (result < 0) return result;
  output->flags |= AVFMT_FLAG_BITEXACT;  // no LIST chunk: the data sizes sit at fixed offsets
  AVStream* stream = avformat_new_stream(output, nullptr);
  stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  stream->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
  stream->codecpar->sample_rate = kSampleRate;
  stream->codecpar->ch_layout = AV_CHANNEL_LAYOUT_MONO;
  stream->codecpar->format = AV_SAMPLE_FMT_S16;
  stream->codecpar->bits_per_coded_sample = 16;
  stream->codecpar->block_align = 2;
  stream->time_base = {1, kSampleRate};

  // Opens the output through the shared open path, so a prefixed name goes through the address
  // registry.
  result = OpenMediaOutput(output, name);
  if (result >= 0) result = avformat_write_header(output, nullptr);
  const int chunk = 1600;
  // Writes packets of 1600 bytes, which is 800 samples each: the 16000 bytes make ten packets with
  // pts 0, 800, up to 7200.
  for (size_t offset = 0; result >= 0 && offset < samples.size(); offset += chunk) {
    AVPacket* packet = av_packet_alloc();
    av_new_packet(packet, chunk);
    std::memcpy(packet->data, samples.data() + offset, chunk);
    packet->pts = packet->dts = static_cast<int64_t>(offset / 2);
    packet->duration = chunk / 2;
    packet->stream_index = 0;
    // Converts from sample units to the stream's time base as it stands after
    // avformat_write_header.
    av_packet_rescale_ts(packet, {1, kSampleRate}, stream->time_base);
    result = av_interleaved_write_frame(output, packet);
    av_packet_free(&packet);
  }
  if (result >= 0) result = av_write_trailer(output);
  // Close runs even after a failure, but its result is returned only when everything before it
  // succeeded, so an error that shows up only when closing still reaches the caller.
  const int closed = CloseMediaOutput(output);
  avformat_free_context(output);
  return result < 0 ? result : closed;
}

// Demuxes the whole input and returns its payload.
int ReadPayload(const std::string& name, std::string& payload, AVCodecID& codec, int& sampleRate) {
  AVFormatContext* input = nullptr;
  // On failure OpenMediaInput leaves input null, so there is nothing to close.
  int result = OpenMediaInput(&input, name);
  if (result < 0) return result;
  result = avformat_find_stream_info(input, nullptr);
  if (result >= 0) {
    codec = input->streams[0]->codecpar->codec_id;
    sampleRate = input->streams[0]->codecpar->sample_rate;
    AVPacket* packet = av_packet_alloc();
    // Reads until an error; AVERROR_EOF is the normal end and is turned into 0.
    while ((result = av_read_frame(input, packet)) >= 0) {
      payload.append(reinterpret_cast<char*>(packet->data), packet->size);
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (result == AVERROR_EOF) result = 0;
  }
  CloseMediaInput(&input);
  // CloseMediaInput must also clear the caller's pointer.
  EXPECT_EQ(input, nullptr);
  return result;
}

// Reads four bytes at offset as an unsigned little-endian number, starting from the highest byte.
uint32_t LittleEndian32(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

bool AlwaysInterrupt(void*, void*) { return true; }

// An in-memory protocol: the registry's extension point as the DVD reader uses it.
struct TMemoryProtocolLog {
  // Counts opens and closes so a test can check that each opened stream was closed once.
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
};

class TMemoryStream : public TAddressStream {
 public:
  TMemoryStream(std::string data, TMemoryProtocolLog& log) : data_(std::move(data)), log_(log) {}
  int Read(uint8_t* buffer, int size) override {
    // Serves what remains, up to size; at the end it returns 0.
    const int count = static_cast<int>(std::min<size_t>(size, data_.size() - position_));
    std::memcpy(buffer, data_.data() + position_, count);
    position_ += count;
    return count;
  }
  int Write(const uint8_t*, int) override { return AVERROR(EROFS); }
  // A target before 0 or past the end is refused with EINVAL, and position_ stays as it was.
  int64_t Seek(int64_t offset, int whence) override {
    if (whence == AVSEEK_SIZE) return static_cast<int64_t>(data_.size());
    const int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(position_) : whence == SEEK_END ? data_.size() : 0;
    if (base + offset < 0 || base + offset > static_cast<int64_t>(data_.size())) return AVERROR(EINVAL);
    position_ = static_cast<size_t>(base + offset);
    return static_cast<int64_t>(position_);
  }
  int Close() override {
    ++log_.closed;
    return 0;
  }
  // These reach the caller through MediaInputProperties. Fields left unset keep the
  // TInputProperties defaults; the test below expects SubtitleStreamId -1.
  TInputProperties Properties() const override {
    TInputProperties properties;
    properties.Duration = 1000000;
    properties.AudioStreamId = 0x81;
    properties.Deinterlace = 1;
    return properties;
  }

 private:
  std::string data_;
  size_t position_ = 0;
  TMemoryProtocolLog& log_;
};

class TMemoryProtocol : public TAddressProtocol {
 public:
  TMemoryProtocol(std::string prefix, std::string data) : prefix_(std::move(prefix)), data_(std::move(data)) {}
  std::string Prefix() const override { return prefix_; }
  int Open(const std::string& address, TAddressOpenMode mode, std::unique_ptr<TAddressStream>& stream,
           std::string& error) override {
    // Only a read of exactly the prefix plus clip opens. Anything else fails with ENOENT and an
    // error text that the caller can receive through OpenMediaInput's detail argument.
    if (mode != omRead || address != prefix_ + "clip") {
      error = "no such clip: " + address;
      return AVERROR(ENOENT);
    }
    ++log.opened;
    // Each stream gets the data and shares the protocol's log.
    stream = std::make_unique<TMemoryStream>(data_, log);
    return 0;
  }
  TMemoryProtocolLog log;

 private:
  std::string prefix_;
  std::string data_;
};

}  // namespace

class MediaOpenTest : public ::testing::Test {
 protected:
  // Registers the standard protocols before each test; each test also gets a fresh temp folder.
  void SetUp() override { RegisterProtocols(); }
  TTempFolder folder_;
};

TEST_F(MediaOpenTest, MuxesAndDemuxesThroughTheAddressForm) {
  const std::string path = folder_.Path() + "Видео.wav";
  const std::string samples = Samples();
  // A Cyrillic file name written through the address form checks that non-ASCII paths survive.
  ASSERT_EQ(WriteWav(kUnicodeAddressPrefix + path, samples), 0);

  std::vector<std::string> names;
  // Exactly one file is left in the folder, under the expected name.
  for (const auto& entry : fs::directory_iterator(folder_.Path())) names.push_back(entry.path().filename().string());
  ASSERT_EQ(names, std::vector<std::string>{"Видео.wav"});
  const std::string file = ReadText(path);
  // With no LIST chunk the WAV header is 44 bytes. The RIFF size at offset 4 counts everything
  // after the first 8 bytes, and the data size at offset 40 is the payload length.
  ASSERT_EQ(file.size(), 44 + samples.size());
  EXPECT_EQ(LittleEndian32(file, 4), file.size() - 8);  // written after seeking back
  EXPECT_EQ(LittleEndian32(file, 40), samples.size());

  // Reading back must work both with and without the prefix.
  for (const std::string& name : {kUnicodeAddressPrefix + path, path}) {
    std::string payload;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int sampleRate = 0;
    ASSERT_EQ(ReadPayload(name, payload, codec, sampleRate), 0) << name;
    EXPECT_EQ(codec, AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(sampleRate, kSampleRate);
    EXPECT_EQ(payload, samples) << name;
  }
}

TEST_F(MediaOpenTest, MissingInputIsNoSuchFile) {
  const std::string path = folder_.Path() + "Нет.vob";
  // Both forms give ENOENT, leave input null and create no file.
  for (const std::string& name : {kUnicodeAddressPrefix + path, path}) {
    AVFormatContext* input = nullptr;
    const int result = OpenMediaInput(&input, name);
    EXPECT_EQ(result, AVERROR(ENOENT)) << name;
    EXPECT_EQ(input, nullptr);
    EXPECT_EQ(ErrorText("a.vob", result), "a.vob: No such file or directory");
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(MediaOpenTest, FailedWriteIsReportedOnClose) {
  const std::string block(64 * 1024, 'x');
  // /dev/full accepts the open but fails writes with ENOSPC. The error must come back as
  // CloseMediaIO's result, and pb must be cleared.
  for (const std::string& name : {std::string(kUnicodeAddressPrefix) + "/dev/full", std::string("/dev/full")}) {
    AVIOContext* pb = nullptr;
    ASSERT_EQ(OpenMediaIO(&pb, name, AVIO_FLAG_WRITE), 0) << name;
    avio_write(pb, reinterpret_cast<const unsigned char*>(block.data()), static_cast<int>(block.size()));
    EXPECT_EQ(CloseMediaIO(&pb), AVERROR(ENOSPC)) << name;
    EXPECT_EQ(pb, nullptr);
  }
}

TEST_F(MediaOpenTest, InterruptAbandonsOnlyTheRegisteredThread) {
  const std::string path = folder_.Path() + "Прерывание.wav";
  const std::string samples = Samples();
  ASSERT_EQ(WriteWav(path, samples), 0);
  int owner = 0;

  for (const std::string& name : {kUnicodeAddressPrefix + path, path}) {
    // A read on a stream opened before the check was registered.
    AVIOContext* pb = nullptr;
    ASSERT_EQ(OpenMediaIO(&pb, name, AVIO_FLAG_READ), 0);
    // The check is registered after the open, so only the read is abandoned.
    InterruptCB().Register(CurrentThreadId(), &owner, AlwaysInterrupt, nullptr);
    unsigned char buffer[4096];
    EXPECT_EQ(avio_read(pb, buffer, sizeof buffer), AVERROR_EXIT) << name;
    CloseMediaIO(&pb);

    // An open on this thread fails while another thread reads undisturbed.
    int otherResult = -1;
    std::string otherPayload;
    // Another thread has no entry, so its open and read run to the end.
    std::thread other([&] {
      AVCodecID codec;
      int sampleRate;
      otherResult = ReadPayload(name, otherPayload, codec, sampleRate);
    });
    other.join();
    EXPECT_EQ(otherResult, 0) << name;
    EXPECT_EQ(otherPayload, samples);

    AVFormatContext* input = nullptr;
    // Back on this thread the open fails with AVERROR_EXIT and leaves input null; after Unregister
    // the same open succeeds.
    EXPECT_EQ(OpenMediaInput(&input, name), AVERROR_EXIT) << name;
    EXPECT_EQ(input, nullptr);

    InterruptCB().Unregister(CurrentThreadId(), &owner, AlwaysInterrupt);
    ASSERT_EQ(OpenMediaInput(&input, name), 0) << name;
    CloseMediaInput(&input);
  }
}

TEST_F(MediaOpenTest, RegisteredPrefixServesTheInputAndItsProperties) {
  const std::string path = folder_.Path() + "clip.wav";
  ASSERT_EQ(WriteWav(path, Samples()), 0);
  auto memory = std::make_shared<TMemoryProtocol>("vtest:", ReadText(path));
  // Two prefixes, one extending the other. The lookup picks the longer match, and the bare prefix
  // with nothing after it matches neither.
  auto longer = std::make_shared<TMemoryProtocol>("vtest:long:", "");
  ASSERT_TRUE(RegisterAddressProtocol(memory));
  ASSERT_TRUE(RegisterAddressProtocol(longer));
  EXPECT_EQ(FindAddressProtocol("vtest:long:clip"), longer);
  EXPECT_EQ(FindAddressProtocol("vtest:clip"), memory);
  EXPECT_EQ(FindAddressProtocol("vtest:"), nullptr);

  AVFormatContext* input = nullptr;
  ASSERT_EQ(OpenMediaInput(&input, "vtest:clip"), 0);
  // Inputs opened through a registered prefix get the dispatcher as their interrupt callback, and
  // so do the plain file inputs further down.
  EXPECT_EQ(input->interrupt_callback.callback, &InterruptDispatcher);
  EXPECT_STREQ(input->iformat->name, "wav");
  const TInputProperties properties = MediaInputProperties(input);
  EXPECT_EQ(properties.Duration, 1000000);
  EXPECT_EQ(properties.AudioStreamId, 0x81);
  EXPECT_EQ(properties.Deinterlace, 1);
  EXPECT_EQ(properties.SubtitleStreamId, -1);
  CloseMediaInput(&input);
  // Closing the input closed the protocol stream exactly once.
  EXPECT_EQ(memory->log.opened, 1);
  EXPECT_EQ(memory->log.closed, 1);

  std::string detail;
  // The protocol's error text reaches the caller through detail.
  EXPECT_EQ(OpenMediaInput(&input, "vtest:other", nullptr, nullptr, &detail), AVERROR(ENOENT));
  EXPECT_EQ(detail, "no such clip: vtest:other");

  ASSERT_EQ(OpenMediaInput(&input, path), 0);
  EXPECT_EQ(input->interrupt_callback.callback, &InterruptDispatcher);
  // A plain file has no protocol properties, so Duration stays AV_NOPTS_VALUE.
  EXPECT_EQ(MediaInputProperties(input).Duration, AV_NOPTS_VALUE);
  CloseMediaInput(&input);

  // Unregistering needs the exact prefix, and a second attempt fails.
  EXPECT_TRUE(UnregisterAddressProtocol("vtest:long:"));
  EXPECT_TRUE(UnregisterAddressProtocol("vtest:"));
  EXPECT_FALSE(UnregisterAddressProtocol("vtest:"));
}
