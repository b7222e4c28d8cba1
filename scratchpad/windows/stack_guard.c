/* The stack protector's guard value and failure routine
 * (-fstack-protector-strong). The mingw-w64 toolchain would take both from
 * libssp, whose guard is seeded through ADVAPI32's random numbers on every
 * start; the program defines them itself. The guard is the security cookie
 * of the program's load configuration (load_config.c), which the Windows
 * loader seeds before any code of the program runs, as it does for the
 * platform's own compilers' cookie, while it holds the default value.
 *
 * A loader that leaves it at the default (one that does not read the load
 * configuration's cookie) gets it seeded here instead, from what the
 * process already has: the system time, the process and thread ids, the
 * performance counter and the tick count, and an address of the stack and
 * one of the image, both placed at random by the loader. This runs from a
 * TLS callback, which the loader calls when the process attaches, before
 * the entry point and so before any protected function of the program has
 * started. None of the functions here is protected: the value changes
 * under them. */
#include <windows.h>

#include <stdint.h>

/* The default that the loader replaces (Microsoft's for x64), and that a
 * protected function never finds. */
#define UNSEEDED_GUARD 0x00002B992DDFA232ull

uintptr_t __stack_chk_guard = UNSEEDED_GUARD;

/* Called by a protected function whose guard copy on its stack was
 * overwritten: the stack cannot be trusted, so nothing is unwound or
 * reported. __fastfail(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE): the code goes
 * in ecx, and the interrupt ends the process without running any handler. */
__attribute__((noreturn, no_stack_protector)) void __stack_chk_fail(void) {
  __asm__ volatile("int $0x29" : : "c"(2) : "memory");
  __builtin_unreachable();
}

__attribute__((no_stack_protector)) static uintptr_t fresh_guard(void) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  uint64_t value = ((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime;
  value ^= GetCurrentThreadId();
  value ^= (uint64_t)GetCurrentProcessId() << 16;
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  value ^= ((uint64_t)counter.LowPart << 32) ^ (uint64_t)counter.QuadPart;
  value ^= GetTickCount64() << 24;
  value ^= (uintptr_t)&counter;
  value ^= (uintptr_t)&__stack_chk_guard >> 4;
  /* The two top bytes are zero, as in the platform's own cookie: a string
   * that runs over a buffer cannot write both of them. */
  value &= 0x0000FFFFFFFFFFFFull;
  if (value == UNSEEDED_GUARD || value == 0) value = UNSEEDED_GUARD ^ 0x5A5A5A5A;
  return (uintptr_t)value;
}

__attribute__((no_stack_protector)) static void NTAPI seed_guard(PVOID module, DWORD reason,
                                                                 PVOID reserved) {
  (void)module;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH && __stack_chk_guard == UNSEEDED_GUARD)
    __stack_chk_guard = fresh_guard();
}

/* Ahead of the runtime's own callbacks (.CRT$XLC on). */
__attribute__((used, section(".CRT$XLB"))) const PIMAGE_TLS_CALLBACK lumvane_seed_guard =
    seed_guard;
