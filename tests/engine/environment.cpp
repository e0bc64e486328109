// The engine tests bind the media libraries as the program does, so that
// the libraries' messages go through the process logger.
#include <gtest/gtest.h>

#include <string>

#include "media/FFLoad.h"

namespace {

class TEngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(LoadLibraries("", error)) << error;
  }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new TEngineEnvironment);

}  // namespace
