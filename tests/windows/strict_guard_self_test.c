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
 *   registers       a target that finds rax (itself), rcx, rdx, r8-r11,
 *                   xmm0-5 and the stack as its caller left them, through
 *                   the dispatch pointer, and the caller finds them so
 *                   after the check pointer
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

/* Called with rcx, rdx, r8-r11 and xmm0-5 holding 1 to 12 (xmm's low
 * quadwords) and rax itself, at an rsp 8 past a multiple of 16: returns 1
 * when it finds them so, else 0. It uses r12, which its one caller,
 * registers_kept, gives it. */
void check_registers(void);
__asm__(
    "  .text\n"
    "  .p2align 4\n"
    "  .globl check_registers\n"
    "check_registers:\n"
    "  leaq check_registers(%rip), %r12\n"
    "  cmpq %r12, %rax\n"
    "  jne 1f\n"
    "  cmpq $1, %rcx\n  jne 1f\n"
    "  cmpq $2, %rdx\n  jne 1f\n"
    "  cmpq $3, %r8\n  jne 1f\n"
    "  cmpq $4, %r9\n  jne 1f\n"
    "  cmpq $5, %r10\n  jne 1f\n"
    "  cmpq $6, %r11\n  jne 1f\n"
    "  movq %xmm0, %r12\n  cmpq $7, %r12\n  jne 1f\n"
    "  movq %xmm1, %r12\n  cmpq $8, %r12\n  jne 1f\n"
    "  movq %xmm2, %r12\n  cmpq $9, %r12\n  jne 1f\n"
    "  movq %xmm3, %r12\n  cmpq $10, %r12\n  jne 1f\n"
    "  movq %xmm4, %r12\n  cmpq $11, %r12\n  jne 1f\n"
    "  movq %xmm5, %r12\n  cmpq $12, %r12\n  jne 1f\n"
    "  leaq 8(%rsp), %r12\n  testq $15, %r12\n  jne 1f\n"
    "  movl $1, %eax\n"
    "  retq\n"
    "1:\n"
    "  xorl %eax, %eax\n"
    "  retq\n");

/* Sets the registers, calls the target through the dispatch pointer on a
 * stack aligned as a call leaves it, then the check pointer with them set
 * once more: 1 when the target found them and they came back from the
 * check as they were. */
static int registers_kept(void (*target)(void)) {
  int found;
  __asm__ volatile(
      "  movq %%rsp, %%rbx\n"
      "  andq $-16, %%rsp\n"
      "  subq $0x20, %%rsp\n"
      "  movq %%rsi, %%rax\n"
      "  movl $1, %%ecx\n  movl $2, %%edx\n  movl $3, %%r8d\n  movl $4, %%r9d\n"
      "  movl $5, %%r10d\n  movl $6, %%r11d\n"
      "  movl $7, %%r12d\n  movq %%r12, %%xmm0\n  movl $8, %%r12d\n  movq %%r12, %%xmm1\n"
      "  movl $9, %%r12d\n  movq %%r12, %%xmm2\n  movl $10, %%r12d\n  movq %%r12, %%xmm3\n"
      "  movl $11, %%r12d\n  movq %%r12, %%xmm4\n  movl $12, %%r12d\n  movq %%r12, %%xmm5\n"
      "  callq *__guard_dispatch_icall_fptr(%%rip)\n"
      "  movl %%eax, %%edi\n"
      "  movq %%rsi, %%rcx\n"
      "  movl $2, %%edx\n  movl $3, %%r8d\n  movl $4, %%r9d\n  movl $5, %%r10d\n"
      "  movl $6, %%r11d\n  movl $13, %%eax\n"
      "  movl $7, %%r12d\n  movq %%r12, %%xmm0\n  movl $12, %%r12d\n  movq %%r12, %%xmm5\n"
      "  callq *__guard_check_icall_fptr(%%rip)\n"
      "  cmpq %%rsi, %%rcx\n  jne 1f\n"
      "  cmpq $2, %%rdx\n  jne 1f\n  cmpq $3, %%r8\n  jne 1f\n  cmpq $4, %%r9\n  jne 1f\n"
      "  cmpq $5, %%r10\n  jne 1f\n  cmpq $6, %%r11\n  jne 1f\n  cmpq $13, %%rax\n  jne 1f\n"
      "  movq %%xmm0, %%r12\n  cmpq $7, %%r12\n  jne 1f\n"
      "  movq %%xmm5, %%r12\n  cmpq $12, %%r12\n  jne 1f\n"
      "  jmp 2f\n"
      "1:\n"
      "  xorl %%edi, %%edi\n"
      "2:\n"
      "  movq %%rbx, %%rsp\n"
      : "=D"(found)
      : "S"(target)
      : "rax", "rbx", "rcx", "rdx", "r8", "r9", "r10", "r11", "r12", "xmm0", "xmm1", "xmm2", "xmm3",
        "xmm4", "xmm5", "memory", "cc");
  return found;
}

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
  if (strcmp(name, "registers") == 0) {
    void (*volatile target)(void) = check_registers;
    pass(registers_kept(target), 1);
  }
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
