// The owner of a POSIX file descriptor.
#pragma once

#include <unistd.h>

#include "owned.h"

namespace lumvane::platform {

struct FdTraits {
  using Value = int;
  static constexpr int kNone = -1;
  static bool valid(int fd) { return fd >= 0; }
  static void release(int fd) { ::close(fd); }
};

using Fd = Owned<FdTraits>;

}  // namespace lumvane::platform
