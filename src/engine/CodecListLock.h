#pragma once
// The process-wide lock behind every task's lists of opened encoders and
// decoders: opening, closing and the clean-up of what is still open.
#include <mutex>

std::mutex& CodecListLock();
