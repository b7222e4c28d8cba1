// The kinds of error, made from one list: the enumerators, the list of them
// all and the names the structured form prints. The system's error codes
// map onto them (platform/os_error.h).
#pragma once

#include <cstdint>
#include <iterator>

namespace lumvane {

// Every kind, in order: the enumerators and the names the structured form
// prints are both made from this one list.
#define LUMVANE_ERROR_KINDS(X) \
  X(NotFound)                  \
  X(PermissionDenied)          \
  X(ConnectionRefused)         \
  X(ConnectionReset)           \
  X(HostUnreachable)           \
  X(NetworkUnreachable)        \
  X(ConnectionAborted)         \
  X(NotConnected)              \
  X(AddrInUse)                 \
  X(AddrNotAvailable)          \
  X(NetworkDown)               \
  X(BrokenPipe)                \
  X(AlreadyExists)             \
  X(WouldBlock)                \
  X(NotADirectory)             \
  X(IsADirectory)              \
  X(DirectoryNotEmpty)         \
  X(ReadOnlyFilesystem)        \
  X(FilesystemLoop)            \
  X(StaleNetworkFileHandle)    \
  X(InvalidInput)              \
  X(InvalidData)               \
  X(TimedOut)                  \
  X(WriteZero)                 \
  X(StorageFull)               \
  X(NotSeekable)               \
  X(QuotaExceeded)             \
  X(FileTooLarge)              \
  X(ResourceBusy)              \
  X(ExecutableFileBusy)        \
  X(Deadlock)                  \
  X(CrossesDevices)            \
  X(TooManyLinks)              \
  X(InvalidFilename)           \
  X(ArgumentListTooLong)       \
  X(Interrupted)               \
  X(Unsupported)               \
  X(UnexpectedEof)             \
  X(OutOfMemory)               \
  X(InProgress)                \
  X(Other)                     \
  X(Uncategorized)

enum class ErrorKind : std::uint8_t {
#define LUMVANE_ERROR_KIND_ENUMERATOR(name) name,
  LUMVANE_ERROR_KINDS(LUMVANE_ERROR_KIND_ENUMERATOR)
#undef LUMVANE_ERROR_KIND_ENUMERATOR
};

inline constexpr ErrorKind kErrorKinds[] = {
#define LUMVANE_ERROR_KIND_VALUE(name) ErrorKind::name,
    LUMVANE_ERROR_KINDS(LUMVANE_ERROR_KIND_VALUE)
#undef LUMVANE_ERROR_KIND_VALUE
};
inline constexpr int kErrorKindCount = static_cast<int>(std::size(kErrorKinds));

}  // namespace lumvane
