// Calls that a signal may cut short, made again until one is not: a signal
// that arrives during a call is no error of the call's own.
#pragma once

#include <cerrno>
#include <type_traits>

#include "result.h"

namespace lumvane {

// Makes the call again for as long as it fails for an interrupt: a call
// that returns a Result while it fails with Interrupted, a system call that
// returns a number while it returns -1 with errno EINTR.
template <typename Call>
auto retry_interrupted(Call call) {
  for (;;) {
    auto result = call();
    if constexpr (std::is_arithmetic_v<decltype(result)>) {
      if (result != -1 || errno != EINTR) return result;
    } else {
      if (result || result.error().kind() != ErrorKind::Interrupted) return result;
    }
  }
}

}  // namespace lumvane
