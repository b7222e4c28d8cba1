/* Proof that the strict check behind Control Flow Guard's pointers
 * (strict_guard.c) fires: one call of the case named on the command line,
 * made the way the guard checks it.
 *
 *   strict_guard_self_test CASE
 *
 * A call that must pass prints "passed". Before a call that must be stopped
 * the program prints "target RVA 0x........" with the RVA that the strict
 * check's line must name, and reaches its end only when nothing stopped it,
 * with status 3. The cases:
 *
 *   table-entry     a function whose address the code takes: in the table
 *   system-dll      kernel32's GetCurrentProcessId, outside the image
 *   mid-function    an address inside that function
 *   assembly-only   a function whose address only assembly takes, which the
 *                   compiler never lists
 *   data            bytes of read-only data
 *   check-pointer   an address inside the function, through the check
 *                   pointer rather than the dispatch pointer
 *   thread-start    an address inside the function as a thread's start
 *   onexit          an address inside the function as an _onexit routine */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern const IMAGE_DOS_HEADER __ImageBase;
extern void (*const __guard_check_icall_fptr)(void);

typedef int (*Function)(int);

/* Called through a pointer that the compiler sees taken: a valid target. */
__attribute__((noinline)) static int add_one(int value) { return value + 1; }

static const unsigned char some_data[16] = {0xC3};

/* Made and addressed by assembly alone. */
__asm__(
    "  .text\n"
    "  .p2align 4\n"
    "assembly_only:\n"
    "  leal 1(%rcx), %eax\n"
    "  retq\n");

static Function assembly_only(void) {
  Function function;
  __asm__("leaq assembly_only(%%rip), %0" : "=r"(function));
  return function;
}

/* Through a volatile pointer: the compiler calls it through the guard's
 * dispatch pointer. */
static int call(Function function) {
  Function volatile through = function;
  return through(41);
}

static void announce(const void* target) {
  printf("target RVA 0x%08X\n", (unsigned)((uintptr_t)target - (uintptr_t)&__ImageBase));
  fflush(stdout);
}

static void pass(int result, int expected) {
  if (result != expected) {
    printf("wrong result %d\n", result);
    exit(3);
  }
  puts("passed");
  exit(0);
}

int main(int argc, char** argv) {
  const char* name = argc == 2 ? argv[1] : "";
  const char* inside = (const char*)add_one + 1;
  if (strcmp(name, "table-entry") == 0) pass(call(add_one), 42);
  if (strcmp(name, "system-dll") == 0) {
    const Function current_process_id = (Function)(void (*)(void))GetProcAddress(
        GetModuleHandleW(L"kernel32.dll"), "GetCurrentProcessId");
    pass(call(current_process_id), (int)GetCurrentProcessId());
  }
  if (strcmp(name, "mid-function") == 0) {
    announce(inside);
    call((Function)(uintptr_t)inside);
  } else if (strcmp(name, "assembly-only") == 0) {
    announce((const void*)assembly_only());
    call(assembly_only());
  } else if (strcmp(name, "data") == 0) {
    announce(some_data);
    call((Function)(uintptr_t)some_data);
  } else if (strcmp(name, "check-pointer") == 0) {
    /* The check routine's convention: the target in rcx, a plain call. */
    announce(inside);
    __asm__ volatile("callq *%[check]"
                     :
                     : "c"(inside), [check] "m"(__guard_check_icall_fptr)
                     : "rax", "rdx", "r8", "r9", "r10", "r11", "memory");
  } else if (strcmp(name, "thread-start") == 0) {
    announce(inside);
    CreateThread(NULL, 0, (LPTHREAD_START_ROUTINE)(uintptr_t)inside, NULL, CREATE_SUSPENDED, NULL);
  } else if (strcmp(name, "onexit") == 0) {
    announce(inside);
    _onexit((_onexit_t)(uintptr_t)inside);
  } else {
    fprintf(stderr, "no such case: %s\n", name);
    return 2;
  }
  puts("not stopped");
  return 3;
}
