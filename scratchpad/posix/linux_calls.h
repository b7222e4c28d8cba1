// The one switch for the calls only Linux has: the futex, gettid, pipe2,
// F_SETPIPE_SZ and /proc/self/exe. Each use stands behind
// LUMVANE_LINUX_CALLS with a POSIX fallback beside it. The CMake option
// LUMVANE_POSIX_PORTABLE turns the switch off on Linux too, so that the
// fallbacks are built and tested there.
#pragma once

#if defined(__linux__) && !defined(LUMVANE_POSIX_PORTABLE)
#define LUMVANE_LINUX_CALLS 1
#else
#define LUMVANE_LINUX_CALLS 0
#endif
