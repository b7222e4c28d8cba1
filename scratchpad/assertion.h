// LUMVANE_ASSERT: what must hold for the code to be right. A breach stops
// the process at once (a trap, nothing written). The check is one compare
// and a branch not taken; it is in every build unless the build is
// configured with LUMVANE_ASSERTIONS=OFF, which defines
// LUMVANE_DISABLE_ASSERTIONS. NDEBUG plays no part.
#pragma once

#if defined(LUMVANE_DISABLE_ASSERTIONS)
#define LUMVANE_ASSERT(condition) static_cast<void>(0)
#else
#define LUMVANE_ASSERT(condition) ((condition) ? static_cast<void>(0) : __builtin_trap())
#endif
