// Checks that a step is refused with a message that says why.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace guard_targets::fixtures {

// Runs the step, which must throw a runtime_error whose message holds each
// of the given fragments.
template <typename Step>
::testing::AssertionResult refused(Step&& step, const std::vector<std::string>& fragments) {
  try {
    step();
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    for (const std::string& fragment : fragments)
      if (message.find(fragment) == std::string::npos)
        return ::testing::AssertionFailure()
               << "refused with \"" << message << "\", which does not say \"" << fragment << "\"";
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "not refused";
}

}  // namespace guard_targets::fixtures
