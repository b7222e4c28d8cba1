/* Preloaded (LD_PRELOAD) into a dynamically linked lumvane: the calls it makes while it makes
 * the pipes, drains and waits for its child and while it writes its report (pipe or pipe2, the
 * fcntl calls on the pipes, read, poll, waitpid or wait4, mmap, and write on descriptor 2) can be
 * made to fail or to fall short. FAIL_IO_CALL lists, separated by ',', rules "name[:n]=what":
 * name is pipe (pipe and pipe2 counted together), setfd, dupfd or setpipe (fcntl with F_SETFD,
 * with F_DUPFD or F_DUPFD_CLOEXEC, with F_SETPIPE_SZ), read, poll, wait (waitpid and wait4
 * counted together), mmap (the program's own mappings: the symboliser takes its memory so; the
 * C library's allocator maps without this call) or stderr (a write on descriptor 2); n the
 * number of the call, from 1, or '*' for every call (1 when left out); what an errno value the
 * call fails with, or, for stderr, "zero" (the write accepts nothing) or "short" (it accepts one
 * byte). Every other call goes to the C library's.
 *
 * The library takes its variables out of the environment as it loads, so that the child, which
 * inherits lumvane's environment, runs without it. At exit, each descriptor above the standard
 * streams that is still open is reported on standard error: a run that failed must have
 * released everything it made. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

enum Call { kPipe, kSetFd, kDupFd, kSetPipe, kRead, kPoll, kWait, kMmap, kStderr, kCalls };
static const char* const kNames[kCalls] = {"pipe", "setfd", "dupfd", "setpipe", "read",
                                           "poll", "wait",  "mmap",  "stderr"};

enum { kFail, kZero, kShort };
struct Rule {
  int call;
  int number; /* 0: every call */
  int action;
  int error;
};
static struct Rule rules[16];
static int rule_count;
static int calls[kCalls];

static void parse_rule(const char* rule, size_t length) {
  if (rule_count == (int)(sizeof rules / sizeof rules[0])) return;
  struct Rule parsed = {-1, 1, kFail, 0};
  for (int call = 0; call < kCalls; ++call) {
    size_t name = strlen(kNames[call]);
    if (length > name && strncmp(rule, kNames[call], name) == 0 &&
        (rule[name] == ':' || rule[name] == '=')) {
      parsed.call = call;
      rule += name;
      length -= name;
      break;
    }
  }
  if (parsed.call < 0) return;
  if (*rule == ':') {
    parsed.number = rule[1] == '*' ? 0 : atoi(rule + 1);
  }
  const char* what = memchr(rule, '=', length);
  if (what == NULL) return;
  ++what;
  if (strncmp(what, "zero", 4) == 0) {
    parsed.action = kZero;
  } else if (strncmp(what, "short", 5) == 0) {
    parsed.action = kShort;
  } else {
    parsed.error = atoi(what);
  }
  rules[rule_count++] = parsed;
}

__attribute__((constructor)) static void load_rules(void) {
  const char* list = getenv("FAIL_IO_CALL");
  if (list != NULL) {
    while (*list) {
      const char* end = strchr(list, ',');
      size_t length = end ? (size_t)(end - list) : strlen(list);
      parse_rule(list, length);
      list += length;
      if (*list == ',') ++list;
    }
  }
  unsetenv("FAIL_IO_CALL");
  unsetenv("LD_PRELOAD");
}

/* The rule for this call of `call`, counting it; NULL when it runs as it is. */
static const struct Rule* rule_for(int call) {
  int number = ++calls[call];
  for (int i = 0; i < rule_count; ++i) {
    if (rules[i].call == call && (rules[i].number == 0 || rules[i].number == number)) {
      return &rules[i];
    }
  }
  return NULL;
}

#define REAL(name)               \
  static __typeof__(name)* real; \
  if (real == NULL) real = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

/* `name`, with its parameters and the arguments to pass them on with, counted as `call`: it fails
 * with `failure` and the rule's errno when a rule says so, and is the C library's otherwise. */
#define INTERPOSE(type, name, call, failure, parameters, arguments) \
  type name parameters {                                            \
    REAL(name);                                                     \
    const struct Rule* rule = rule_for(call);                       \
    if (rule != NULL) {                                             \
      errno = rule->error;                                          \
      return failure;                                               \
    }                                                               \
    return real arguments;                                          \
  }

INTERPOSE(int, pipe, kPipe, -1, (int ends[2]), (ends))
INTERPOSE(int, pipe2, kPipe, -1, (int ends[2], int flags), (ends, flags))
INTERPOSE(ssize_t, read, kRead, -1, (int fd, void* buffer, size_t size), (fd, buffer, size))
INTERPOSE(int, poll, kPoll, -1, (struct pollfd * fds, nfds_t count, int timeout),
          (fds, count, timeout))
INTERPOSE(pid_t, waitpid, kWait, -1, (pid_t pid, int* status, int options), (pid, status, options))
INTERPOSE(pid_t, wait4, kWait, -1, (pid_t pid, int* status, int options, struct rusage* usage),
          (pid, status, options, usage))
/* mmap64 takes a 64-bit offset: code built for large files calls it where off_t is 32 bits. */
INTERPOSE(void*, mmap, kMmap, MAP_FAILED,
          (void* address, size_t size, int protection, int flags, int fd, off_t offset),
          (address, size, protection, flags, fd, offset))
INTERPOSE(void*, mmap64, kMmap, MAP_FAILED,
          (void* address, size_t size, int protection, int flags, int fd, off64_t offset),
          (address, size, protection, flags, fd, offset))

/* fcntl counted by its command. Its third argument, where it has one, is an int or a pointer:
 * passed on as the wider. */
static int forward_fcntl(int (*real)(int, int, ...), int fd, int command, void* argument) {
  const struct Rule* rule = NULL;
  switch (command) {
    case F_SETFD: rule = rule_for(kSetFd); break;
    case F_DUPFD:
    case F_DUPFD_CLOEXEC: rule = rule_for(kDupFd); break;
#ifdef F_SETPIPE_SZ
    case F_SETPIPE_SZ: rule = rule_for(kSetPipe); break;
#endif
    default: break;
  }
  if (rule == NULL) return real(fd, command, argument);
  errno = rule->error;
  return -1;
}

/* fcntl64 is what code built for large files calls where off_t is 32 bits. */
#define INTERPOSE_FCNTL(name)                          \
  int name(int fd, int command, ...) {                 \
    REAL(name);                                        \
    va_list arguments;                                 \
    va_start(arguments, command);                      \
    void* argument = va_arg(arguments, void*);         \
    va_end(arguments);                                 \
    return forward_fcntl(real, fd, command, argument); \
  }

INTERPOSE_FCNTL(fcntl)
INTERPOSE_FCNTL(fcntl64)

ssize_t write(int fd, const void* data, size_t size) {
  REAL(write);
  const struct Rule* rule = fd == STDERR_FILENO ? rule_for(kStderr) : NULL;
  if (rule == NULL) return real(fd, data, size);
  switch (rule->action) {
    case kZero: return 0;
    case kShort: return real(fd, data, size > 0 ? 1 : 0);
    default: errno = rule->error; return -1;
  }
}

__attribute__((destructor)) static void report_open_descriptors(void) {
  REAL(fcntl);
  for (int fd = 3; fd < 1024; ++fd) {
    if (real(fd, F_GETFD) >= 0) fprintf(stderr, "descriptor %d left open\n", fd);
  }
}
