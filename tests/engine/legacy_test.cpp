// Legacy option names and values reach a real libx264 (and the MPEG family
// encoders) as their successors: the encoder opens, takes every option it is
// given, and its settings show the intent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/CustomFFmpeg.h"
#include "engine/LegacyOptions.h"
#include "engine/LogCapture.h"
#include "engine/OptionPresets.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace {

// The blocks the application's presets put into ExtOptions.
const char* const BLOCK_A =
    "flags=+loop\r\ncmp=+chroma\r\ndeblockalpha=0\r\ndeblockbeta=0\r\ncrf=24\r\nrefs=1\r\ncoder=0\r\n"
    "me_range=16\r\nsubq=5\r\npartitions=+parti4x4+parti8x8+partp8x8\r\ng=250\r\nkeyint_min=25\r\nlevel=30\r\n"
    "qmin=10\r\nqmax=51\r\ntrellis=2\r\nsc_threshold=40\r\ni_qfactor=0.71\r\n";
// Unlike BLOCK_A, this block has no line break after its last line, and rc_eq's value is in
// quotes.
const char* const BLOCK_B =
    "flags=+loop\r\ncmp=+chroma\r\npartitions=+parti4x4+partp8x8+partb8x8\r\nme_method=umh\r\nsubq=5\r\n"
    "trellis=1\r\nrefs=2\r\nbf=1\r\ncoder=1\r\nme_range=16\r\ng=300\r\nkeyint_min=25\r\nsc_threshold=40\r\n"
    "i_qfactor=0.71\r\nbt=64k\r\nmaxrate=4M\r\nbufsize=4M\r\nrc_eq='blurCplx^(1-qComp)'\r\nqcomp=0.6\r\n"
    "qmin=10\r\nqmax=51\r\nqdiff=4\r\nlevel=21";

// Holds the result of one encoder run. OpenResult stays -1 when the open is never attempted.
struct TEncoderRun {
  int OpenResult = -1;
  std::string Leftover;  // options the encoder did not take
  std::string Settings;  // what libx264 reports in its SEI, from "options: "
};

// Opens the encoder with the task's options and codes one small picture.
TEncoderRun RunEncoder(const TCustomFFmpeg& task, const char* encoderName) {
  // The open consumes every option it takes out of the dictionary. Whatever is left over is
  // exactly what the encoder did not take.
  TEncoderRun run;
  const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // Uses a 64x64 YUV 4:2:0 picture at 25 pictures a second, enough for the encoder to open and
  // write its header data.
  ctx->width = 64;
  ctx->height = 64;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = {1, 25};
  ctx->framerate = {25, 1};
  // Builds the dictionary from the task's generic options, filtered for this codec.
  AVDictionary* options = task.GenericOptions().CodecDictionary(codec, true);
  run.OpenResult = avcodec_open2(ctx, codec, &options);
  const AVDictionaryEntry* entry = nullptr;
  // The empty key with AV_DICT_IGNORE_SUFFIX matches every entry. Each leftover adds "key=value "
  // with a trailing space, and Leftover stays empty when all options were taken.
  while ((entry = av_dict_get(options, "", entry, AV_DICT_IGNORE_SUFFIX)))
    run.Leftover += std::string(entry->key) + "=" + entry->value + " ";
  av_dict_free(&options);
  if (run.OpenResult >= 0) {
    AVFrame* frame = av_frame_alloc();
    frame->width = 64;
    frame->height = 64;
    frame->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(frame, 0);
    // All three planes are filled with the value 100. Luma has 64 rows; the chroma planes of 4:2:0
    // have 32 rows each. linesize times rows also covers each row's padding.
    for (int plane = 0; plane < 3; ++plane) memset(frame->data[plane], 100, frame->linesize[plane] * (plane ? 32 : 64));
    frame->pts = 0;
    // The nullptr frame flushes the encoder, so every packet, including ones held back for
    // lookahead, comes out in the loop below.
    avcodec_send_frame(ctx, frame);
    avcodec_send_frame(ctx, nullptr);
    AVPacket* packet = av_packet_alloc();
    // The loop ends when receive no longer returns 0, meaning the encoder is out of packets.
    while (avcodec_receive_packet(ctx, packet) == 0) {
      const std::string data(reinterpret_cast<const char*>(packet->data), packet->size);
      const size_t at = data.find("options: ");
      // Only the first packet holding "options: " is used. Passing through c_str() ends the copy
      // at the first zero byte after the text.
      if (at != std::string::npos && run.Settings.empty()) run.Settings = data.substr(at).c_str();
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
  }
  avcodec_free_context(&ctx);
  return run;
}

// Padding both sides with spaces makes the match cover whole settings. For example, "ref=1" does
// not match inside "mixed_ref=1", because a space must come before it.
bool Shows(const TEncoderRun& run, const std::string& setting) {
  return (" " + run.Settings + " ").find(" " + setting + " ") != std::string::npos;
}

}  // namespace

// Each preset's text has to be accepted by libx264 in full: the open succeeds, nothing is left
// over, and the encoder reports its settings.
TEST(LegacyOptions, EveryBuiltInPresetOpensLibx264) {
  for (const auto& preset : OptionsPresets()) {
    // 20 is the same file limit the option tests call kMaxFiles.
    TCustomFFmpeg task(20);
    task.ParseOption("vcodec", "libx264");
    task.ParseOption("vpre", preset.Name);
    const TEncoderRun run = RunEncoder(task, "libx264");
    EXPECT_EQ(run.OpenResult, 0) << preset.Name;
    EXPECT_EQ(run.Leftover, "") << preset.Name;
    EXPECT_FALSE(run.Settings.empty()) << preset.Name;
  }
}

// The log is captured at verbose level, where each legacy-to-successor translation is reported.
TEST(LegacyOptions, DefaultPresetKeepsItsIntent) {
  TLogCapture log;
  TCustomFFmpeg task(20);
  task.ParseOption("vcodec", "libx264");
  task.ParseOption("vpre", "default");
  const TEncoderRun run = RunEncoder(task, "libx264");
  ASSERT_EQ(run.OpenResult, 0);
  EXPECT_EQ(run.Leftover, "");
  // These settings are checked in the text libx264 writes about its own configuration, so each one
  // shows what the encoder actually applied.
  for (const char* setting : {"cabac=1", "analyse=0x3:0x113", "me=hex", "subme=7", "me_range=16", "trellis=1",
                              "8x8dct=1", "fast_pskip=1", "mixed_ref=1", "weightb=1", "weightp=2", "direct=1",
                              "bframes=3", "ref=3", "keyint=250", "keyint_min=25", "scenecut=40", "qpmin=10",
                              "qpmax=51", "qpstep=4", "qcomp=0.60", "ip_ratio=1.41", "chroma_me=1"})
    EXPECT_TRUE(Shows(run, setting)) << setting << " in " << run.Settings;
  EXPECT_TRUE(log.Has(llVerbose, "Option \"flags2=+mixed_refs+wpred+dct8x8+fastpskip\" translated to "
                                 "mixed-refs=1, weightb=1, 8x8dct=1, fast-pskip=1"))
      << log.All();
  EXPECT_TRUE(log.Has(llVerbose, "Option \"directpred=1\" translated to direct-pred=1"));
  EXPECT_TRUE(log.Has(llVerbose, "Option \"partitions=+parti8x8+parti4x4+partp8x8+partb8x8\" translated to "
                                 "partitions=i8x8,i4x4,p8x8,b8x8"));
}

// The main preset's text is flags2=-dct8x8, which the translation table turns into 8x8dct=0.
TEST(LegacyOptions, MainPresetSwitchesTheTransformOff) {
  TCustomFFmpeg task(20);
  task.ParseOption("vcodec", "libx264");
  task.ParseOption("vpre", "main");
  const TEncoderRun run = RunEncoder(task, "libx264");
  ASSERT_EQ(run.OpenResult, 0);
  EXPECT_TRUE(Shows(run, "8x8dct=0")) << run.Settings;
}

TEST(LegacyOptions, ApplicationBlocksReachLibx264) {
  struct TCase {
    const char* Block;
    std::vector<const char*> Settings;
  };
  // Each expected setting follows from a line of its block. For example, coder=0 gives cabac=0,
  // refs=1 gives ref=1, g=300 gives keyint=300, and maxrate=4M gives vbv_maxrate=4000 in kbit/s.
  const TCase CASES[] = {
      {BLOCK_A, {"deblock=1:0:0", "ref=1", "cabac=0", "subme=5", "trellis=2", "analyse=0x3:0x13", "crf=24.0"}},
      {BLOCK_B, {"me=umh", "subme=5", "bframes=1", "ref=2", "keyint=300", "vbv_maxrate=4000", "analyse=0x3:0x111"}},
  };
  for (const auto& c : CASES) {
    TCustomFFmpeg task(20);
    // false applies the block as an output block, so no codec is set from it. RunEncoder names
    // libx264 itself.
    task.ApplyOptionBlock(c.Block, false);
    const TEncoderRun run = RunEncoder(task, "libx264");
    ASSERT_EQ(run.OpenResult, 0) << c.Block;
    EXPECT_EQ(run.Leftover, "");
    for (const char* setting : c.Settings) EXPECT_TRUE(Shows(run, setting)) << setting << " in " << run.Settings;
  }
}

TEST(LegacyOptions, MpegFamilyTakesItsShareOfTheBlocks) {
  // The same blocks with an MPEG-4 part 2 encoder: the options that belong
  // to it apply, libx264's own stay out, and the encoder opens.
  for (const char* block : {BLOCK_A, BLOCK_B}) {
    TCustomFFmpeg task(20);
    task.ApplyOptionBlock(block, false);
    // This block uses "\n" alone as its separator and adds flags specific to the MPEG family on
    // top of the libx264 block.
    task.ApplyOptionBlock("flags=+mv4+naq\nflags2=+skiprd", false);
    const TEncoderRun run = RunEncoder(task, "mpeg4");
    EXPECT_EQ(run.OpenResult, 0);
    EXPECT_EQ(run.Leftover, "");
  }
}

// A nullptr successor means TranslateLegacyOption must return false. A case expecting "nothing" is
// taken as translated, with DescribeSuccessors giving "nothing".
TEST(LegacyOptions, TranslationTable) {
  struct TCase {
    const char* Name;
    const char* Value;
    const char* Successors;  // nullptr: left as it stands
  };
  const TCase CASES[] = {
      {"flags2", "-dct8x8", "8x8dct=0"},
      {"flags2", "+bpyramid-wpred+fast", "flags2=+fast, b-pyramid=normal, weightb=0"},
      {"flags2", "+brdo", "nothing"},
      {"flags", "+loop+mv4", nullptr},
      {"flags", "+scan_offset", "scan_offset=1"},
      {"flags", "+naq+cbp", "mpv_flags=+naq, mpv_flags=+cbp_rd"},
      {"partitions", "+parti4x4-parti4x4+partb8x8", "partitions=b8x8"},
      {"partitions", "-parti4x4", "partitions=none"},
      {"me_method", "epzs", "motion-est=dia, motion_est=epzs"},
      {"me_method", "full", "motion-est=esa"},
      {"wpredp", "1", "weightp=1"},
      {"subq", "6", nullptr},
      {"rc_eq", "'tex^qComp'", "rc_eq=tex^qComp"},
      {"rc_eq", "'blurCplx^(1-qComp)'", "nothing"},
  };
  for (const auto& c : CASES) {
    // A fresh state per case keeps one case's leftovers out of the next.
    TLegacyState state;
    std::vector<TOptionPair> successors;
    const bool translated = TranslateLegacyOption(c.Name, c.Value, state, successors);
    if (!c.Successors) {
      EXPECT_FALSE(translated) << c.Name << "=" << c.Value;
      continue;
    }
    EXPECT_TRUE(translated) << c.Name << "=" << c.Value;
    EXPECT_EQ(DescribeSuccessors(successors), c.Successors) << c.Name << "=" << c.Value;
  }
  TLegacyState state;
  std::vector<TOptionPair> successors;
  // Here the state is shared across both calls. Beta is held in the state until alpha arrives, and
  // the pair becomes one deblock=alpha:beta successor whichever comes first.
  TranslateLegacyOption("deblockbeta", "-2", state, successors);
  TranslateLegacyOption("deblockalpha", "1", state, successors);
  EXPECT_EQ(DescribeSuccessors(successors), "deblock=1:-2") << "alpha and beta combine";
}

TEST(LegacyOptions, CodecSuccessors) {
  // The lookup ignores letter case, and names with no successor come back unchanged.
  EXPECT_EQ(CodecSuccessor("libfaac"), "aac");
  EXPECT_EQ(CodecSuccessor("LIBFAAC"), "aac");
  EXPECT_EQ(CodecSuccessor("libx264"), "libx264");
  EXPECT_EQ(CodecSuccessor("libmp3lame"), "libmp3lame") << "codecs the libraries have stay";
}
