#pragma once
// The base of the media components (encoder, player): what they share
// beyond their own operations.
#include <string>

class TFFBaseComponent {
 public:
  virtual ~TFFBaseComponent() = default;
  // The text of the last failed operation.
  const std::string& LastErrorMessage() const { return lastErrorMessage_; }

 protected:
  std::string lastErrorMessage_;
};
