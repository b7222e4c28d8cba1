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

#if LUMVANE_LINUX_CALLS
namespace lumvane::platform {

// The kernel's link to the running executable. Opened, it is the file the
// process runs, whatever has become of its path since; read as a link, it
// gives that path, with " (deleted)" after it once the file is gone.
inline constexpr char kRunningExecutable[] = "/proc/self/exe";

}  // namespace lumvane::platform
#endif
