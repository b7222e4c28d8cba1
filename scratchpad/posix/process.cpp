// Running a child with captured output on POSIX: program search, posix_spawn
// with pipes, a poll loop draining both pipes, and waitpid.
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <climits>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "fd.h"
#include "sys.h"

namespace lumvane {
namespace {

using posix::Fd;

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::string current_directory() {
  std::string path(PATH_MAX, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return {};
    path.resize(path.size() * 2);
  }
  path.resize(std::strlen(path.c_str()));
  return path;
}

std::string executable_directory() {
  std::string path(PATH_MAX, '\0');
  for (;;) {
    ssize_t size = ::readlink("/proc/self/exe", path.data(), path.size());
    if (size < 0) return {};
    if (static_cast<std::size_t>(size) < path.size()) {
      path.resize(static_cast<std::size_t>(size));
      break;
    }
    path.resize(path.size() * 2);
  }
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  path.resize(slash == 0 ? 1 : slash);
  return path;
}

std::string join(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

// The first of the search directories that holds `name`: the executable's
// own directory, then the entries of PATH (the system's default path when
// PATH is unset). Relative entries count from the current directory.
Result<std::string> search(std::string_view name) {
  if (std::string directory = executable_directory(); !directory.empty()) {
    if (std::string candidate = join(directory, name); exists(candidate)) return candidate;
  }

  // PATH is read in place; only the system's default needs a copy.
  std::string default_path;
  std::string_view rest;
  if (const char* path = std::getenv("PATH")) {
    rest = path;
  } else if (std::size_t size = ::confstr(_CS_PATH, nullptr, 0); size > 0) {
    default_path.resize(size);
    ::confstr(_CS_PATH, default_path.data(), size);
    default_path.resize(size - 1);
    rest = default_path;
  }

  std::string cwd;
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (entry.empty()) continue;
    std::string candidate = join(entry, name);
    if (!entry.starts_with('/')) {
      if (cwd.empty()) cwd = current_directory();
      if (cwd.empty()) continue;
      candidate = join(cwd, candidate);
    }
    if (exists(candidate)) return candidate;
  }
  return IoError::simple(ErrorKind::NotFound, "program not found");
}

Result<std::string> locate(std::string_view program) {
  if (program.empty() || program.ends_with('/')) {
    return IoError::simple(ErrorKind::InvalidInput, "program path has no file name");
  }
  if (program.find('\0') != std::string_view::npos) {
    return IoError::simple(ErrorKind::InvalidInput, "nul byte found in provided data");
  }
  if (program.find('/') != std::string_view::npos) return std::string(program);
  return search(program);
}

// Descriptors 0 to 2 are the child's standard streams; ours must not sit
// there, or setting those up in the child would clobber them.
Result<void> move_above_stdio(Fd& fd) {
  if (fd.get() > STDERR_FILENO) return {};
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return IoError::os(errno);
  fd.reset(moved);
  return {};
}

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return IoError::os(errno);
  Pipe pipe{Fd(ends[0]), Fd(ends[1])};
  if (auto moved = move_above_stdio(pipe.read); !moved) return std::move(moved.error());
  if (auto moved = move_above_stdio(pipe.write); !moved) return std::move(moved.error());
  // A larger kernel buffer means fewer wake-ups on big outputs; the default
  // is kept when the system refuses.
  (void)::fcntl(pipe.read.get(), F_SETPIPE_SZ, 1 << 20);
  return pipe;
}

// An owner of one of the posix_spawn attribute objects. Making one can fail
// (it may allocate); it is destroyed only when it was made.
template <typename Object, int (*Init)(Object*), int (*Destroy)(Object*)>
class SpawnObject {
 public:
  SpawnObject() = default;
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  ~SpawnObject() {
    if (made_) Destroy(&object_);
  }

  int init() {
    int error = Init(&object_);
    made_ = error == 0;
    return error;
  }
  Object* get() { return &object_; }

 private:
  Object object_;
  bool made_ = false;
};

using FileActions = SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                ::posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

// A read error other than the end of the stream stops the process.
constexpr std::string_view kUnexpectedReadError = "unexpected error reading the child's output";

// Reads what is ready on `fd` into `buffer`; false at the end of the stream.
bool read_some(int fd, ByteBuffer& buffer) {
  for (;;) {
    std::span<char> spare = buffer.spare();
    ssize_t got = ::read(fd, spare.data(), spare.size());
    if (got > 0) {
      buffer.commit(static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    fail(kUnexpectedReadError, IoError::os(errno));
  }
}

// Drains both pipes together, standard output first when both are ready,
// so the child never blocks on one while the other is waited on.
void drain(Fd& out, Fd& err, ByteBuffer& out_bytes, ByteBuffer& err_bytes) {
  while (out || err) {
    pollfd ready[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail(kUnexpectedReadError, IoError::os(errno));
    }
    if (ready[0].revents != 0 && !read_some(out.get(), out_bytes)) out.reset();
    if (ready[1].revents != 0 && !read_some(err.get(), err_bytes)) err.reset();
  }
}

// The argument vector: the program name as given, then the arguments. An
// argument with a NUL in it cannot be passed.
struct ArgumentVector {
  std::vector<std::string> strings;
  std::vector<char*> pointers;
};

Result<ArgumentVector> argument_vector(const Command& command) {
  ArgumentVector argv;
  argv.strings.reserve(command.args.size() + 1);
  argv.strings.emplace_back(command.program);
  for (std::string_view arg : command.args) {
    if (arg.find('\0') != std::string_view::npos) {
      return IoError::simple(ErrorKind::InvalidInput, "nul byte found in provided data");
    }
    argv.strings.emplace_back(arg);
  }
  argv.pointers.reserve(argv.strings.size() + 1);
  for (std::string& s : argv.strings) argv.pointers.push_back(s.data());
  argv.pointers.push_back(nullptr);
  return argv;
}

Result<pid_t> spawn(const std::string& path, ArgumentVector& argv, Pipe& out, Pipe& err) {
  FileActions files;
  SpawnAttributes attributes;
  // We ignore SIGPIPE and take SIGCHLD at its default for ourselves; the
  // child starts with both at their defaults. Every other disposition, and
  // the signal mask, pass to it as we inherited them.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);

  int error = files.init();
  if (error == 0) {
    error = ::posix_spawn_file_actions_addopen(files.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (error == 0) {
    error = ::posix_spawn_file_actions_adddup2(files.get(), out.write.get(), STDOUT_FILENO);
  }
  if (error == 0) {
    error = ::posix_spawn_file_actions_adddup2(files.get(), err.write.get(), STDERR_FILENO);
  }
  if (error == 0) error = attributes.init();
  if (error == 0) error = ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  if (error == 0) error = ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF);
  if (error != 0) return IoError::os(error);

  pid_t pid;
  error = ::posix_spawn(&pid, path.c_str(), files.get(), attributes.get(), argv.pointers.data(),
                        environ);
  if (error != 0) return IoError::os(error);
  return pid;
}

Result<std::uint32_t> wait_for(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return IoError::os(errno);
  }
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return static_cast<std::uint32_t>(128 + WTERMSIG(status));
  return static_cast<std::uint32_t>(status);
}

}  // namespace

Result<CapturedOutput> run_captured(const Command& command) {
  Result<std::string> path = locate(command.program);
  if (!path) return std::move(path.error());
  Result<ArgumentVector> argv = argument_vector(command);
  if (!argv) return std::move(argv.error());

  Result<Pipe> out = make_pipe();
  if (!out) return std::move(out.error());
  Result<Pipe> err = make_pipe();
  if (!err) return std::move(err.error());

  Result<pid_t> pid = spawn(*path, *argv, *out, *err);
  // Our copies of the write ends go now, so each pipe ends with the child.
  out->write.reset();
  err->write.reset();
  if (!pid) return std::move(pid.error());

  CapturedOutput captured;
  drain(out->read, err->read, captured.stdout_bytes, captured.stderr_bytes);
  Result<std::uint32_t> status = wait_for(*pid);
  if (!status) return std::move(status.error());
  captured.status = *status;
  return captured;
}

}  // namespace lumvane
