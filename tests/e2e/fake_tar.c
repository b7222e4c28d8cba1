/* A stand-in for tar in the end-to-end tests. What it does comes from the
 * FAKE_TAR environment variable: a list of steps separated by ';'.
 *
 *   o<hex>   write these bytes to standard output
 *   x<n>     write n bytes of 'x' to standard output
 *   e<n>     write n bytes of 'e' to standard error
 *   c        close standard output
 *   d        close standard error
 *   s<ms>    sleep for ms milliseconds
 *   k<n>     raise signal n (killed by it unless it is ignored)
 *   r<path>  write a report of how it was started to <path>
 *   w<path>  wait until <path> exists (at most ten minutes)
 *   q<n>     exit with status n
 *   a        abort (a crash)
 *
 * Without FAKE_TAR it prints "tar (fake) 1.0" and a second line. */
#ifdef __linux__
#define _GNU_SOURCE /* F_GETPIPE_SZ */
#endif
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#define write _write
#define close _close
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    int chunk = size > 65536 ? 65536 : (int)size;
    int written = (int)write(fd, data, chunk);
    if (written <= 0) return;
    data += written;
    size -= (size_t)written;
  }
}

static void repeat(int fd, char byte, long long count) {
  static char block[65536];
  memset(block, byte, sizeof block);
  while (count > 0) {
    size_t chunk = count > (long long)sizeof block ? sizeof block : (size_t)count;
    write_all(fd, block, chunk);
    count -= (long long)chunk;
  }
}

static void sleep_ms(long ms) {
#ifdef _WIN32
  Sleep((DWORD)ms);
#else
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
#endif
}

static void wait_for(const char* path) {
  for (int tries = 0; tries < 60000; ++tries) {
#ifdef _WIN32
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return;
#else
    struct stat info;
    if (stat(path, &info) == 0) return;
#endif
    sleep_ms(10);
  }
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static void write_hex(const char* hex, size_t length) {
  char bytes[4096];
  size_t n = 0;
  for (size_t i = 0; i + 1 < length && n < sizeof bytes; i += 2)
    bytes[n++] = (char)(hex_value(hex[i]) * 16 + hex_value(hex[i + 1]));
  write_all(1, bytes, n);
}

#ifndef _WIN32
/* Appends "<n>," to `list`. */
static void append_number(char* list, size_t size, int n) {
  snprintf(list + strlen(list), size - strlen(list), "%d,", n);
}
#endif

#ifndef _WIN32
/* The descriptors the parent (lumvane, waiting for us) has open, each as
 * "<fd>><target>|"; the count of those that share a target with our own
 * standard output or error, or INT_MAX while one is closed as it is read
 * (its target gone between the listing and the reading). */
static int parent_descriptors(char* list, size_t size) {
  char mine[2][1024] = {"", ""};
  for (int fd = 1; fd <= 2; ++fd) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, mine[fd - 1], sizeof mine[0] - 1);
    mine[fd - 1][length > 0 ? length : 0] = '\0';
  }
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/fd", (int)getppid());
  list[0] = '\0';
  DIR* dir = opendir(path);
  if (!dir) return 0;
  int shared = 0;
  for (struct dirent* entry; (entry = readdir(dir)) != NULL;) {
    if (entry->d_name[0] == '.') continue;
    char link[384], target[1024];
    snprintf(link, sizeof link, "%s/%s", path, entry->d_name);
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) {
      closedir(dir);
      return INT_MAX;
    }
    target[length] = '\0';
    snprintf(list + strlen(list), size - strlen(list), "%s>%s|", entry->d_name, target);
    shared += strcmp(target, mine[0]) == 0 || strcmp(target, mine[1]) == 0;
  }
  closedir(dir);
  return shared;
}

/* The parent's descriptors once it has let go of its copies of our pipes'
 * write ends, which it does right after starting us: at once, but under
 * valgrind on a loaded machine it can take seconds (waited for at most
 * 60 s). */
static void settled_parent_descriptors(char* list, size_t size) {
  for (int tries = 0; parent_descriptors(list, size) > 2 && tries < 6000; ++tries) sleep_ms(10);
}
#endif

/* The names of the environment's variables, each followed by '|'. A
 * Windows name may begin with '=' (a drive's current directory). */
static void write_environment_names(FILE* out) {
#ifdef _WIN32
  char** variables = _environ;
#else
  extern char** environ;
  char** variables = environ;
#endif
  fputs("environment=", out);
  for (; variables && *variables; ++variables) {
    const char* end = strchr(*variables + 1, '=');
    fwrite(*variables, 1, end ? (size_t)(end - *variables) : strlen(*variables), out);
    fputc('|', out);
  }
  fputc('\n', out);
}

/* One line per fact: the arguments, what standard input gives, the working
 * directory, the environment's names and, on POSIX, which descriptors were
 * open on entry and what each of them refers to, those of the parent,
 * which signals are ignored and which blocked; on Linux, the sizes of the
 * pipes of standard output and error (-1 for what is not a pipe). */
static void report(const char* path, int argc, char** argv) {
#ifndef _WIN32
  char fds[1024] = "", targets[4096] = "";
  struct stat info;
  for (int fd = 0; fd < 256; ++fd) {
    if (fstat(fd, &info) != 0) continue;
    append_number(fds, sizeof fds, fd);
    char link[64], target[1024];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof target - 1);
    target[length > 0 ? length : 0] = '\0';
    snprintf(targets + strlen(targets), sizeof targets - strlen(targets), "%d>%s|", fd, target);
  }
  /* A program starts with every handler reset, so each disposition is
   * either the default or ignored. */
  char ignored[512] = "", blocked[512] = "";
  sigset_t mask;
  sigprocmask(SIG_BLOCK, NULL, &mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action;
    if (sigaction(sig, NULL, &action) == 0 && action.sa_handler == SIG_IGN)
      append_number(ignored, sizeof ignored, sig);
    if (sigismember(&mask, sig) == 1) append_number(blocked, sizeof blocked, sig);
  }
#endif
  FILE* out = fopen(path, "wb");
  if (!out) return;
  fprintf(out, "argc=%d\n", argc);
  for (int i = 0; i < argc; ++i) fprintf(out, "argv[%d]=%s\n", i, argv[i]);
#ifdef _WIN32
  fprintf(out, "cmdline=%s\n", GetCommandLineA());
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  fprintf(out, "stdin_type=%lu\n", (unsigned long)GetFileType(in));
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  fprintf(out, "cwd=%s\n", cwd);
#else
  if (fstat(0, &info) == 0 && S_ISCHR(info.st_mode))
    fprintf(out, "stdin_rdev=%lu\n", (unsigned long)info.st_rdev);
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) fprintf(out, "cwd=%s\n", cwd);
  fprintf(out, "fds=%s\n", fds);
  fprintf(out, "fd_targets=%s\n", targets);
  char parent[4096] = "";
  settled_parent_descriptors(parent, sizeof parent);
  fprintf(out, "parent_fd_targets=%s\n", parent);
#ifdef F_GETPIPE_SZ
  fprintf(out, "pipe_sizes=%d,%d\n", fcntl(1, F_GETPIPE_SZ), fcntl(2, F_GETPIPE_SZ));
#endif
  fprintf(out, "ignored=%s\n", ignored);
  fprintf(out, "blocked=%s\n", blocked);
#endif
  char buffer[16];
  size_t got = fread(buffer, 1, sizeof buffer, stdin);
  fprintf(out, "stdin_bytes=%lu\n", (unsigned long)got);
  const char* marker = getenv("FAKE_TAR_MARK");
  fprintf(out, "mark=%s\n", marker ? marker : "");
  write_environment_names(out);
  fclose(out);
}

int main(int argc, char** argv) {
#ifdef _WIN32
  /* Bytes as they are: the C runtime's text mode would turn each line feed
   * into CR LF. */
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
#endif
  const char* script = getenv("FAKE_TAR");
  if (!script) {
    const char* text = "tar (fake) 1.0\nsecond line\n";
    write_all(1, text, strlen(text));
    return 0;
  }
  while (*script) {
    const char* end = strchr(script, ';');
    size_t length = end ? (size_t)(end - script) : strlen(script);
    char arg[4096];
    size_t arg_length = length > 0 ? length - 1 : 0;
    if (arg_length >= sizeof arg) arg_length = sizeof arg - 1;
    memcpy(arg, script + 1, arg_length);
    arg[arg_length] = '\0';
    switch (script[0]) {
      case 'o': write_hex(arg, arg_length); break;
      case 'x': repeat(1, 'x', atoll(arg)); break;
      case 'e': repeat(2, 'e', atoll(arg)); break;
      case 'c': close(1); break;
      case 'd': close(2); break;
      case 's': sleep_ms(atol(arg)); break;
      case 'k': raise(atoi(arg)); break;
      case 'r': report(arg, argc, argv); break;
      case 'w': wait_for(arg); break;
      case 'q': return atoi(arg);
      case 'a': abort();
    }
    script += length;
    if (*script == ';') ++script;
  }
  return 0;
}
