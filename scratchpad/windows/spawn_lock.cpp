#include "spawn_lock.h"

namespace lumvane::windows {

Lock& spawn_lock() {
  static constinit Lock lock;
  return lock;
}

}  // namespace lumvane::windows
