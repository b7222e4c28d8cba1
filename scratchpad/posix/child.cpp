// Running a child on POSIX: posix_spawn with the null device and two pipes
// as its standard streams, a poll loop draining both pipes, and waitpid.
#include "platform/child.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "fd.h"
#include "linux_calls.h"
#include "platform/os_error.h"
#include "retry_interrupted.h"

// The environment. POSIX has the program declare it; some systems'
// unistd.h does too.
extern "C" char** environ;  // NOLINT(readability-redundant-declaration)

namespace lumvane::platform {
namespace {

// Descriptors 0 to 2 are the child's standard streams; ours must not sit
// there, or setting those up in the child would clobber them.
Result<void> move_above_stdio(Fd& fd) {
  if (fd.get() > STDERR_FILENO) return {};
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return os_error(errno);
  fd.reset(moved);
  return {};
}

struct Pipe {
  Fd read;
  Fd write;
};

// Both ends are closed on exec: the child gets only the copies that
// posix_spawn puts on its standard streams.
Result<Pipe> make_pipe() {
  int ends[2];
#if LUMVANE_LINUX_CALLS
  if (::pipe2(ends, O_CLOEXEC) != 0) return os_error(errno);
  Pipe pipe{Fd(ends[0]), Fd(ends[1])};
#else
  if (::pipe(ends) != 0) return os_error(errno);
  Pipe pipe{Fd(ends[0]), Fd(ends[1])};
  for (const Fd* end : {&pipe.read, &pipe.write}) {
    if (::fcntl(end->get(), F_SETFD, FD_CLOEXEC) != 0) return os_error(errno);
  }
#endif
  if (auto moved = move_above_stdio(pipe.read); !moved) return std::move(moved.error());
  if (auto moved = move_above_stdio(pipe.write); !moved) return std::move(moved.error());
#if LUMVANE_LINUX_CALLS
  // A larger kernel buffer means fewer wake-ups on big outputs; the default
  // is kept when the system refuses.
  (void)::fcntl(pipe.read.get(), F_SETPIPE_SZ, 1 << 20);
#endif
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

// The most one read asks for: no less than a pipe holds (1 MiB where its
// buffer is enlarged, 64 KiB by default). Asking for the whole spare space
// of a large buffer would gain nothing, and would make every read cost its
// size under tools that check the buffer of each call (valgrind).
constexpr std::size_t kLargestRead = 1 << 20;

// Reads what is ready on `fd` into `sink`; false at the end of the stream.
Result<bool> read_some(int fd, ByteSink& sink) {
  std::span<char> spare = sink.spare();
  std::size_t size = std::min(spare.size(), kLargestRead);
  ssize_t got = retry_interrupted([&] { return ::read(fd, spare.data(), size); });
  if (got < 0) return os_error(errno);
  if (got == 0) return false;
  sink.commit(static_cast<std::size_t>(got));
  return true;
}

// Reads one pipe once it is ready; at the end of its stream it is closed.
Result<void> serve(const pollfd& ready, Fd& pipe, ByteSink& sink) {
  if (ready.revents == 0) return {};
  Result<bool> more = read_some(pipe.get(), sink);
  if (!more) return std::move(more.error());
  if (!*more) pipe.reset();
  return {};
}

// The argument vector: the program name as given, then the arguments.
struct ArgumentVector {
  std::vector<std::string> strings;
  std::vector<char*> pointers;

  ArgumentVector(std::string_view program, std::span<const std::string_view> args) {
    strings.reserve(args.size() + 1);
    strings.emplace_back(program);
    strings.insert(strings.end(), args.begin(), args.end());
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
};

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
  if (error != 0) return os_error(error);

  pid_t pid;
  error = ::posix_spawn(&pid, path.c_str(), files.get(), attributes.get(), argv.pointers.data(),
                        environ);
  if (error != 0) return os_error(error);
  return pid;
}

}  // namespace

struct Child {
  pid_t pid = -1;
  Fd out;  // our ends of the pipes, once it has started
  Fd err;
};

void ChildDeleter::operator()(Child* child) const { delete child; }

Result<OwnedChild> start(const ProgramPath& path, std::string_view program,
                         std::span<const std::string_view> args) {
  OwnedChild child(new Child);
  ArgumentVector argv(program, args);
  Result<Pipe> out = make_pipe();
  if (!out) return std::move(out.error());
  Result<Pipe> err = make_pipe();
  if (!err) return std::move(err.error());
  Result<pid_t> pid = spawn(path, argv, *out, *err);
  // Our copies of the write ends go on return (the whole pipes on failure),
  // so that each pipe ends with the child.
  if (!pid) return std::move(pid.error());
  child->pid = *pid;
  child->out = std::move(out->read);
  child->err = std::move(err->read);
  return child;
}

// Both pipes are drained together, standard output first when both are
// ready, so the child never blocks on one while the other is waited on.
Result<void> drain(Child& child, ByteSink& out, ByteSink& err) {
  while (child.out || child.err) {
    pollfd ready[2] = {{child.out.get(), POLLIN, 0}, {child.err.get(), POLLIN, 0}};
    if (retry_interrupted([&] { return ::poll(ready, 2, -1); }) < 0) return os_error(errno);
    if (Result<void> served = serve(ready[0], child.out, out); !served) return served;
    if (Result<void> served = serve(ready[1], child.err, err); !served) return served;
  }
  return {};
}

Result<std::uint32_t> wait(Child& child) {
  int status;
  if (retry_interrupted([&] { return ::waitpid(child.pid, &status, 0); }) < 0) {
    return os_error(errno);
  }
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return static_cast<std::uint32_t>(128 + WTERMSIG(status));
  return static_cast<std::uint32_t>(status);
}

}  // namespace lumvane::platform
