#pragma once
// The one error class inside the engine. Every failure while a task is being
// prepared or run is raised as this; the encoder component catches it at its
// boundary and turns it into LastErrorMessage or a terminate event.
#include <stdexcept>
#include <string>

class FFmpegException : public std::runtime_error {
 public:
  explicit FFmpegException(const std::string& message) : std::runtime_error(message) {}
};
