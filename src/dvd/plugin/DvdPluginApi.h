#pragma once
// Exports of lib/dvddec.so, C linkage. The first five are the plug-in's title
// interface; the DVDReader* group serves "opendvd:" source addresses; the
// logger hook routes libdvdread's messages into the program's log.
#include <stdint.h>

#include "dvd/TitleRecord.h"

#ifdef __cplusplus
extern "C" {
#endif

// Title interface. DVDGetTitle refers to the source of the latest DVDEnumTitle.
int32_t DVDInitialize(const char* init);
int32_t DVDEnumTitle(const char* path);
int32_t DVDGetTitle(int32_t index, TTitleRecord* record);
int32_t DVDSetParam(const char* name, const char* value);
int32_t DVDGetLibVersion(void);

// Log levels passed to the logger hook: 0 error, 1 warning, 2 info, 3 debug.
typedef void (*TDvdLogCallback)(int32_t level, const char* message);
void DVDSetLogCallback(TDvdLogCallback callback);

// What a parsed "opendvd:" address asks for, and what the reader knows about
// the stream it yields.
typedef struct TDvdReaderInfo {
  int32_t Title;          // 1-based
  int32_t FromChapter;    // 1-based, first chapter read
  int32_t ToChapter;      // 1-based, last chapter read (inclusive, clamped)
  int32_t AudioID;        // program-stream id of the audio to keep; 0 = none
  int32_t SubtitleID;     // subpicture id to burn in; 0 = none
  int32_t AudioChannels;  // channel count to deliver
  int32_t Deinterlace;    // non-zero: deinterlace
  int64_t DurationUs;     // sum of the chosen chapters' lengths
  int64_t Size;           // bytes of the stream
  uint32_t Palette[16];   // the title's subpicture colours, 0x00RRGGBB
  int32_t HasPalette;     // 0: the title's program chain holds no palette
} TDvdReaderInfo;

// Opens the address (with or without its "opendvd:" prefix). On failure
// returns NULL and writes a message into error (at most errorSize bytes).
void* DVDReaderOpen(const char* address, TDvdReaderInfo* info, char* error, int32_t errorSize);
// Reads up to size bytes; 0 at the end, negative on a hard failure.
int32_t DVDReaderRead(void* reader, uint8_t* buffer, int32_t size);
// whence 0/1/2 as lseek; 65536 returns the size without moving.
int64_t DVDReaderSeek(void* reader, int64_t offset, int32_t whence);
void DVDReaderClose(void* reader);

#ifdef __cplusplus
}
#endif
