#pragma once
// Words for the codes of the title record, as the log and the lists show them.
#include <string>

// Video, audio and subtitle codecs share one table; "Unknown" for any other code.
std::string CodecName(int code);
std::string NormName(int code);
std::string AspectName(int code);
