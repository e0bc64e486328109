#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <cstddef>
#include <string>

#include "app/Result.h"

// Writes every byte, going on after short writes and interruptions.
bool WriteAll(int fd, const void* data, size_t size);

// True when the path names a regular file (following symbolic links).
bool IsRegularFile(const std::string& path);

// The file's bytes, or the system's text for why they could not be read.
TResult<std::string> ReadFileText(const std::string& path);

// Replaces the file's content as one step: the text goes to a new file in the
// same folder, is flushed to the disk and then renamed over the old one, so a
// crash or a full disk leaves either the old file or the new one, never a
// broken one. A symbolic link is followed and its target replaced. An existing
// file keeps its permissions. The error is the system's text.
TResult<void> WriteFileAtomically(const std::string& path, const std::string& text);
