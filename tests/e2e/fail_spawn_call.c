/* Preloaded (LD_PRELOAD) into a dynamically linked lumvane: the posix_spawn call named by
 * FAIL_SPAWN_CALL ("name", or "name:n" for its n-th call) fails with ENOMEM and does nothing
 * else; every other call goes to the C library's. At exit, each descriptor above the standard
 * streams that is still open is reported on standard error: a start that failed must have
 * released everything it made. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* True when the `call`-th call (from 1) of `name` must fail. */
static int forced(const char* name, int call) {
  const char* failing = getenv("FAIL_SPAWN_CALL");
  size_t length = strlen(name);
  if (failing == NULL || strncmp(failing, name, length) != 0) return 0;
  if (failing[length] == '\0') return call == 1;
  return failing[length] == ':' && atoi(failing + length + 1) == call;
}

/* `name` with its parameters and the arguments to pass them on with. */
#define INTERPOSE(name, parameters, arguments)                           \
  int name parameters {                                                  \
    static int calls;                                                    \
    if (forced(#name, ++calls)) return ENOMEM;                           \
    static __typeof__(name)* real;                                       \
    if (real == NULL) real = (__typeof__(name)*)dlsym(RTLD_NEXT, #name); \
    return real arguments;                                               \
  }

INTERPOSE(posix_spawn_file_actions_init, (posix_spawn_file_actions_t * actions), (actions))
INTERPOSE(posix_spawn_file_actions_addopen,
          (posix_spawn_file_actions_t * actions, int fd, const char* path, int flags, mode_t mode),
          (actions, fd, path, flags, mode))
INTERPOSE(posix_spawn_file_actions_adddup2,
          (posix_spawn_file_actions_t * actions, int fd, int new_fd), (actions, fd, new_fd))
INTERPOSE(posix_spawnattr_init, (posix_spawnattr_t * attributes), (attributes))
INTERPOSE(posix_spawnattr_setsigdefault, (posix_spawnattr_t * attributes, const sigset_t* set),
          (attributes, set))
INTERPOSE(posix_spawnattr_setflags, (posix_spawnattr_t * attributes, short flags),
          (attributes, flags))
INTERPOSE(posix_spawn,
          (pid_t * pid, const char* path, const posix_spawn_file_actions_t* actions,
           const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]),
          (pid, path, actions, attributes, argv, envp))

__attribute__((destructor)) static void report_open_descriptors(void) {
  for (int fd = 3; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) fprintf(stderr, "descriptor %d left open\n", fd);
  }
}
