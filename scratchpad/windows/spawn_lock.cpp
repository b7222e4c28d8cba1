/*
 * Holds the one spawn lock, constant-initialized so that it is ready before any caller.
 */
#include "spawn_lock.h"

namespace lumvane::platform {

Lock& spawn_lock() {
  static constinit Lock lock;
  return lock;
}

}  // namespace lumvane::platform
