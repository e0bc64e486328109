#pragma once
// The title record: the fixed 3960-byte little-endian structure the DVD
// plug-in fills for one title. Shared, byte for byte, by the plug-in and the
// program; the layout checks below keep both sides honest.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 4)

constexpr int kMaxAudio = 8;
constexpr int kMaxSubtitles = 32;
constexpr int kMaxChapters = 100;

struct TAudioEntry {
  int32_t Type;
  int32_t ID;
  int32_t SampleRate;
  int32_t Channels;
  char LangCode[4];
  char LangName[64];
};

struct TSubtitleEntry {
  int32_t Type;
  int32_t ID;
  char LangCode[4];
  char LangName[64];
};

struct TTitleRecord {
  double Length;
  int32_t VideoType;
  int32_t VideoID;
  int32_t Width;
  int32_t Height;
  int32_t Norm;
  int32_t Aspect;
  int32_t AudioCount;
  TAudioEntry Audio[kMaxAudio];
  int32_t SubtitleCount;
  TSubtitleEntry Subtitle[kMaxSubtitles];
  int32_t ChapterCount;
  int32_t Reserved1;
  double ChapterLength[kMaxChapters];
  int32_t IsValid;
  int32_t Reserved2;
};

#pragma pack(pop)

static_assert(sizeof(TAudioEntry) == 84);
static_assert(sizeof(TSubtitleEntry) == 76);
static_assert(sizeof(TTitleRecord) == 3960);
static_assert(offsetof(TTitleRecord, VideoType) == 8);
static_assert(offsetof(TTitleRecord, Aspect) == 28);
static_assert(offsetof(TTitleRecord, AudioCount) == 32);
static_assert(offsetof(TTitleRecord, Audio) == 36);
static_assert(offsetof(TTitleRecord, SubtitleCount) == 708);
static_assert(offsetof(TTitleRecord, Subtitle) == 712);
static_assert(offsetof(TTitleRecord, ChapterCount) == 3144);
static_assert(offsetof(TTitleRecord, ChapterLength) == 3152);
static_assert(offsetof(TTitleRecord, IsValid) == 3952);
static_assert(offsetof(TAudioEntry, LangName) == 20);
static_assert(offsetof(TSubtitleEntry, LangName) == 12);

// Codec codes shared by video, audio and subtitle entries.
enum TCodecCode : int32_t {
  ccMPEG1 = 1,
  ccMPEG2 = 2,
  ccMPA = 3,
  ccAC3 = 4,
  ccDTS = 5,
  ccLPCM = 6,
  ccSUB = 7,
};

enum TNormCode : int32_t { nmPAL = 0, nmNTSC = 1 };
enum TAspectCode : int32_t { asp4x3 = 0, asp16x9 = 1 };
