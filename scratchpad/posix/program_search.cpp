// Finding the program on POSIX: a name with a '/' is used as given; a bare
// name is searched for in the places of kSearchOrder.
#include "platform/program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "linux_calls.h"
#include "posix/program_search.h"

#if !LUMVANE_LINUX_CALLS && defined(__FreeBSD__)
#include <sys/sysctl.h>
#elif !LUMVANE_LINUX_CALLS && defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace lumvane::platform {
namespace {

// The path of the running executable, where the system can tell it.
std::optional<std::string> executable_path() {
#if LUMVANE_LINUX_CALLS
  // Without /proc (a container, a chroot) there is no such path.
  std::string path(PATH_MAX, '\0');
  for (;;) {
    ssize_t size = ::readlink(kRunningExecutable, path.data(), path.size());
    if (size < 0) return std::nullopt;
    if (static_cast<std::size_t>(size) < path.size()) {
      path.resize(static_cast<std::size_t>(size));
      return path;
    }
    path.resize(path.size() * 2);
  }
#elif defined(__FreeBSD__)
  int query[] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
  std::size_t size = 0;
  if (::sysctl(query, 4, nullptr, &size, nullptr, 0) != 0) return std::nullopt;
  std::string path(size, '\0');
  if (::sysctl(query, 4, path.data(), &size, nullptr, 0) != 0) return std::nullopt;
  path.resize(std::strlen(path.c_str()));
  return path;
#elif defined(__APPLE__)
  std::uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);  // fails, giving the size it needs
  std::string path(size, '\0');
  if (::_NSGetExecutablePath(path.data(), &size) != 0) return std::nullopt;
  // The path the program was started by, perhaps a symbolic link: the file
  // it leads to is the executable, as Linux and FreeBSD name it.
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
#else
  return std::nullopt;
#endif
}

class ProcessSearchSystem final : public SearchSystem {
 public:
  std::optional<std::string> executable_directory() override {
    std::optional<std::string> path = executable_path();
    if (!path) return std::nullopt;
    std::size_t slash = path->rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    path->resize(slash == 0 ? 1 : slash);
    return path;
  }

  std::optional<std::string_view> path_variable() override {
    // Read in place: only the system's default path needs a copy.
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    return path;
  }

  std::string default_path() override {
    std::string path;
    if (std::size_t size = ::confstr(_CS_PATH, nullptr, 0); size > 0) {
      path.resize(size);
      ::confstr(_CS_PATH, path.data(), size);
      path.resize(size - 1);
    }
    return path;
  }

  std::optional<std::string> current_directory() override {
    std::string path(PATH_MAX, '\0');
    while (::getcwd(path.data(), path.size()) == nullptr) {
      if (errno != ERANGE) return std::nullopt;
      path.resize(path.size() * 2);
    }
    path.resize(std::strlen(path.c_str()));
    return path;
  }

  bool exists(const std::string& path) override {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
  }
};

// The directories of a place of the search, in order; empty ones left out.
std::vector<std::string> directories_at(SearchPlace place, SearchSystem& system) {
  std::vector<std::string> directories;
  switch (place) {
    case SearchPlace::ExecutableDirectory:
      if (std::optional<std::string> directory = system.executable_directory()) {
        directories.push_back(std::move(*directory));
      }
      break;
    case SearchPlace::PathEntries: {
      std::string default_path;
      std::optional<std::string_view> rest = system.path_variable();
      if (!rest) {
        default_path = system.default_path();
        rest = default_path;
      }
      while (!rest->empty()) {
        std::size_t colon = rest->find(':');
        std::string_view entry = rest->substr(0, colon);
        *rest = colon == std::string_view::npos ? std::string_view{} : rest->substr(colon + 1);
        if (!entry.empty()) directories.emplace_back(entry);
      }
      break;
    }
  }
  return directories;
}

}  // namespace

std::string join_path(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

SearchSystem& process_search_system() {
  static constinit ProcessSearchSystem system;
  return system;
}

std::optional<std::string> locate_program(std::string_view program, SearchSystem& system) {
  if (program.find('/') != std::string_view::npos) return std::string(program);

  std::optional<std::string> cwd;
  for (SearchPlace place : kSearchOrder) {
    for (const std::string& directory : directories_at(place, system)) {
      std::string candidate = join_path(directory, program);
      if (!directory.starts_with('/')) {
        if (!cwd) cwd = system.current_directory();
        if (!cwd) continue;
        candidate = join_path(*cwd, candidate);
      }
      if (system.exists(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

bool ends_in_separator(std::string_view program) { return program.ends_with('/'); }

std::optional<ProgramPath> find_program(std::string_view program) {
  return locate_program(program, process_search_system());
}

}  // namespace lumvane::platform
