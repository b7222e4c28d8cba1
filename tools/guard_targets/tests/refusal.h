// Checks that a step is refused with a message that says why.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace guard_targets::fixtures {

// Runs the step, which must throw a runtime_error whose message holds each
// of the parts.
template <typename Step>
::testing::AssertionResult refused(Step&& step, const std::vector<std::string>& parts) {
  try {
    step();
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    for (const std::string& part : parts)
      if (message.find(part) == std::string::npos)
        return ::testing::AssertionFailure()
               << "refused with \"" << message << "\", which does not say \"" << part << "\"";
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "not refused";
}

}  // namespace guard_targets::fixtures
