// What the launcher needs of the system to run a child. Each backend
// implements these steps; the launcher (launcher.cpp) checks the request,
// puts the steps in order and handles what is the same everywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "byte_buffer.h"
#include "result.h"

namespace lumvane::platform {

// Whether the program name ends in a directory separator, so that it names
// no file.
bool ends_in_separator(std::string_view program);

// A child on its way: its program found, then started with its pipes,
// drained and waited for. Each backend defines it; destroying it releases
// whatever it still holds.
struct Child;
struct ChildDeleter {
  void operator()(Child* child) const;
};
using OwnedChild = std::unique_ptr<Child, ChildDeleter>;

// Finds the program: a name with a directory separator is used as given, a
// bare name is searched for. Null when the search finds nothing.
OwnedChild find_program(std::string_view program);

// Makes the child's standard streams (input on the null device, output and
// error on pipes) and starts it, with the name as given and `args` as its
// arguments. Neither holds a NUL.
Result<void> start(Child& child, std::string_view program, std::span<const std::string_view> args);

// Reads both pipes together until the child has closed them, standard
// output first when both are ready. The error is a read that failed for
// another reason than the end of its stream.
Result<void> drain(Child& child, ByteBuffer& out, ByteBuffer& err);

// Waits for the child to end, without a time-out; gives its exit code.
Result<std::uint32_t> wait(Child& child);

}  // namespace lumvane::platform
