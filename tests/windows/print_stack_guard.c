/* Prints the program's stack guard as a hexadecimal number and a line feed,
 * for the test that compares the guards of two runs.
 *
 * Built a second time with UNDO_LOADER_SEED: a TLS callback that runs ahead
 * of the program's own (stack_guard.c) puts the default value back, as a
 * loader leaves it that does not seed the load configuration's cookie, so
 * that the program's start-up seeds it instead. */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>

extern uintptr_t __stack_chk_guard;

#ifdef UNDO_LOADER_SEED
__attribute__((no_stack_protector)) static void NTAPI undo_loader_seed(PVOID module, DWORD reason,
                                                                       PVOID reserved) {
  (void)module;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) __stack_chk_guard = 0x00002B992DDFA232ull;
}

/* After the runtime's first entry (.CRT$XLA), ahead of the seed (.CRT$XLB). */
__attribute__((used, section(".CRT$XLA1"))) const PIMAGE_TLS_CALLBACK undo_seed = undo_loader_seed;
#endif

int main(void) {
  printf("%llx\n", (unsigned long long)__stack_chk_guard);
  return 0;
}
