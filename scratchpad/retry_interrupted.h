// Calls that a signal may cut short.
#pragma once

#include "result.h"

namespace lumvane {

// Makes a call that returns a Result again for as long as it fails with
// Interrupted: a signal that cut it short is no error of its own.
template <typename Call>
auto retry_interrupted(Call call) {
  for (;;) {
    auto result = call();
    if (result || result.error().kind() != ErrorKind::Interrupted) return result;
  }
}

}  // namespace lumvane
