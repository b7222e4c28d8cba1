/* The floor for lumvane's cost: the least a program can do to run
 * `tar --version` with captured output and print its first line.
 *
 * posix_spawnp of tar with standard input on /dev/null and standard output
 * and standard error on two pipes (the kernel's default pipe size), poll
 * until both pipes close, reading into buffers that double, waitpid, and one
 * write of the first line and its line feed. No decoding, no error report:
 * any failure just exits 1.
 *
 * A benchmark reference, not part of the utility. Build it the way the
 * benchmark compares against: gcc -O2, dynamically linked. Built with
 * -DPIPE_SIZE=<bytes> it asks for pipes of that size instead, for context. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

struct buffer {
  char* data;
  size_t size, capacity;
};

/* Makes room for at least one more byte: 16 bytes, then doubling. */
static void reserve(struct buffer* b) {
  if (b->size < b->capacity) return;
  size_t capacity = b->capacity ? b->capacity * 2 : 16;
  char* grown = realloc(b->data, capacity);
  if (!grown) exit(1);
  b->data = grown;
  b->capacity = capacity;
}

/* Reads what is ready into `b`; 0 at the end of the stream. */
static int read_some(int fd, struct buffer* b) {
  reserve(b);
  ssize_t got = read(fd, b->data + b->size, b->capacity - b->size);
  if (got > 0) {
    b->size += (size_t)got;
    return 1;
  }
  return 0;
}

int main(void) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return 1;
#ifdef PIPE_SIZE
  fcntl(out[0], F_SETPIPE_SZ, PIPE_SIZE);
  fcntl(err[0], F_SETPIPE_SZ, PIPE_SIZE);
#endif

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  char* argv[] = {"tar", "--version", NULL};
  pid_t pid;
  if (posix_spawnp(&pid, "tar", &actions, NULL, argv, environ)) return 1;
  close(out[1]);
  close(err[1]);

  struct buffer bytes[2] = {{0}};
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents && !read_some(fds[i].fd, &bytes[i])) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status;
  waitpid(pid, &status, 0);

  /* The first line, its line feed in place of whatever ended it. */
  struct buffer* o = &bytes[0];
  reserve(o); /* room for the line feed */
  size_t line = o->size;
  char* lf = o->size ? memchr(o->data, '\n', o->size) : NULL;
  if (lf) {
    line = (size_t)(lf - o->data);
    if (line > 0 && o->data[line - 1] == '\r') --line;
  } else if (o->size == 0) {
    o->data[line++] = '?';
  }
  o->data[line] = '\n';
  if (write(1, o->data, line + 1) != (ssize_t)(line + 1)) return 1;
  return 0;
}
