// The platform's steps of running a child (platform/child.h), with the
// system's calls.
#include "child.h"

namespace lumvane::platform {

void ChildDeleter::operator()(Child* child) const { delete child; }

Result<OwnedChild> start(const ProgramPath& path, std::string_view program,
                         std::span<const std::string_view> args) {
  SystemCalls calls;
  return start_child(calls, path, program, args);
}

Result<void> drain(Child& child, ByteSink& out, ByteSink& err) {
  SystemCalls calls;
  return drain_child(calls, child, out, err);
}

Result<std::uint32_t> wait(Child& child) {
  SystemCalls calls;
  return wait_child(calls, child);
}

}  // namespace lumvane::platform
