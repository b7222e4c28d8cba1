// Running a child with its output captured. Each backend implements these
// steps in its child.cpp; the launcher (launcher.cpp) checks the request,
// finds the program (program_search.h), puts the steps in order and handles
// what is the same everywhere, the spawn lock among it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "byte_sink.h"
#include "program_path.h"
#include "result.h"

namespace lumvane::platform {

// A started child: its process and our ends of its pipes. Each backend
// defines it; destroying it releases whatever it still holds.
struct Child;
struct ChildDeleter {
  void operator()(Child* child) const;
};
using OwnedChild = std::unique_ptr<Child, ChildDeleter>;

// Makes the child's standard streams (input on the null device, output and
// error on pipes) and starts the program at `path`, with the name as given
// and `args` as its arguments. Neither holds a NUL. Called under the
// launcher's spawn lock; no handle the child is to inherit outlives it.
Result<OwnedChild> start(const ProgramPath& path, std::string_view program,
                         std::span<const std::string_view> args);

// Reads both pipes together into their sinks until the child has closed
// them, standard output first when both are ready. The error is a read that failed for
// another reason than the end of its stream.
Result<void> drain(Child& child, ByteSink& out, ByteSink& err);

// Waits for the child to end, without a time-out; gives its exit code.
Result<std::uint32_t> wait(Child& child);

}  // namespace lumvane::platform
