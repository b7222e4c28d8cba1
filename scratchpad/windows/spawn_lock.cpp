#include "spawn_lock.h"

namespace lumvane::sys {

Lock& spawn_lock() {
  static constinit Lock lock;
  return lock;
}

}  // namespace lumvane::sys
