// The process-wide lock held while inheritable handles exist for a child
// that is being started, so that no other child started at the same time
// inherits them.
#pragma once

#include "lock.h"

namespace lumvane::platform {

Lock& spawn_lock();

}  // namespace lumvane::platform
