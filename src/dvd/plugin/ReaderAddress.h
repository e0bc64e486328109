#pragma once
// The "opendvd:" source address:
//   opendvd:PATH|Title=%d,FromChapter=%d,ToChapter=%d,AudioID=%d,
//               SubtitleID=%d,AudioChannels=%d,Deinterlace=%d
// PATH ends at the last "|", so a folder name may contain one.
#include <cstdint>
#include <string>

struct TReaderAddress {
  std::string Path;
  int32_t Title = 0;
  int32_t FromChapter = 0;
  int32_t ToChapter = 0;
  int32_t AudioID = 0;
  int32_t SubtitleID = 0;
  int32_t AudioChannels = 0;
  int32_t Deinterlace = 0;
};

// Accepts the address with or without its prefix; every field is required,
// in any order, once. On failure error says what is wrong.
bool ParseReaderAddress(const std::string& text, TReaderAddress& address, std::string& error);
