// System calls that a signal can interrupt.
#pragma once

#include <cerrno>

namespace lumvane::platform {

// Makes the call again for as long as it fails (-1) with EINTR: a signal
// that arrives during the call is no error of the call's own.
template <typename Call>
auto retry_after_signal(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace lumvane::platform
