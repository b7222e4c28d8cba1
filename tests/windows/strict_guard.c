/* A strict check behind Control Flow Guard's pointers, for the programs of
 * the test build (LUMVANE_STRICT_GUARD; the shipped program never has it).
 * Wine enforces no guard: its loader leaves the load configuration's check
 * and dispatch pointers as the program has them. With this library the
 * program has them point here from its first guarded call on, and every
 * call that the guard would check is checked against the program's own
 * table of valid call targets, read through the image base and the load
 * configuration (the table, its count and the stride that GuardFlags
 * gives), as a Windows that enforces the guard reads it.
 *
 * A target outside the image (a system DLL's function) passes, and so does
 * an exact entry of the table. Any other target, inside a function, data,
 * code whose address the compiler never saw taken, stops the program: one
 * line on standard error names the target's RVA, the same line goes to the
 * build's record of stops (LUMVANE_STRICT_GUARD_LOG, which the suites
 * check after their run) unless LUMVANE_STRICT_GUARD_EXPECTED is set (the
 * tests of this check set it), and the process ends at once with status
 * STRICT_GUARD_STATUS. Nothing on that path makes an indirect call.
 *
 * The system calls into a program too, unchecked under Wine: the entry
 * point, the TLS callbacks, the exception handlers of the unwind
 * information, the runtime's initialisers that msvcrt's _initterm calls,
 * and what the program hands to the system to be called later (an _onexit
 * routine, a thread's start, an exception filter or handler, a signal
 * handler). A TLS callback of this library checks the first four when the
 * process attaches, before any of them runs but the stack guard's seeding,
 * and makes the program's import slots of the functions that take the last
 * kind lead through a check of what they are handed first.
 *
 * No function here has the stack protector: they run before the stack
 * guard may be seeded, and under it. */
#include <windows.h>

#include <signal.h>
#include <stdint.h>

/* The status of a stopped program; Wine's Unix side sees its low byte,
 * 207. */
#define STRICT_GUARD_STATUS 0xCFCF

/* GuardFlags: the size of the metadata after each entry's RVA. */
#define GUARD_METADATA_SIZE_SHIFT 28
/* The load configuration's fields of the table (the toolchain's headers
 * know only the first fields). */
#define FUNCTION_TABLE 128
#define FUNCTION_COUNT 136
#define GUARD_FLAGS 144

#define NO_PROTECTOR __attribute__((no_stack_protector))

/* Not const: the import slots in the image are written, once. */
extern IMAGE_DOS_HEADER __ImageBase;
/* The runtime's initialisers, which msvcrt's _initterm calls: C's before
 * main's arguments are read, C++'s after. */
typedef int(__cdecl* InitialiserC)(void);
typedef void(__cdecl* InitialiserCpp)(void);
extern InitialiserC __xi_a[], __xi_z[];
extern InitialiserCpp __xc_a[], __xc_z[];

/* The dispatch and check routines that the load configuration's pointers
 * lead to. The dispatch routine gets the target in rax and the call's
 * arguments in rcx, rdx, r8, r9 and xmm0-3, and must leave all of those,
 * r10, r11, xmm4 and xmm5 and the stack as they were when it jumps to the
 * target; the check routine gets the target in rcx and returns, keeping
 * the same registers. Both save them around lumvane_strict_verify, with
 * the stack 16-byte aligned for it (it is entered with rsp 8 past a
 * multiple of 16, by a call or a jump in a function's place). */
#define SAVE_REGISTERS           \
  "  subq $0xd8, %rsp\n"         \
  "  .seh_stackalloc 0xd8\n"     \
  "  .seh_endprologue\n"         \
  "  movaps %xmm0, 0x20(%rsp)\n" \
  "  movaps %xmm1, 0x30(%rsp)\n" \
  "  movaps %xmm2, 0x40(%rsp)\n" \
  "  movaps %xmm3, 0x50(%rsp)\n" \
  "  movaps %xmm4, 0x60(%rsp)\n" \
  "  movaps %xmm5, 0x70(%rsp)\n" \
  "  movq %rax, 0x80(%rsp)\n"    \
  "  movq %rcx, 0x88(%rsp)\n"    \
  "  movq %rdx, 0x90(%rsp)\n"    \
  "  movq %r8, 0x98(%rsp)\n"     \
  "  movq %r9, 0xa0(%rsp)\n"     \
  "  movq %r10, 0xa8(%rsp)\n"    \
  "  movq %r11, 0xb0(%rsp)\n"
#define RESTORE_REGISTERS        \
  "  movaps 0x20(%rsp), %xmm0\n" \
  "  movaps 0x30(%rsp), %xmm1\n" \
  "  movaps 0x40(%rsp), %xmm2\n" \
  "  movaps 0x50(%rsp), %xmm3\n" \
  "  movaps 0x60(%rsp), %xmm4\n" \
  "  movaps 0x70(%rsp), %xmm5\n" \
  "  movq 0x80(%rsp), %rax\n"    \
  "  movq 0x88(%rsp), %rcx\n"    \
  "  movq 0x90(%rsp), %rdx\n"    \
  "  movq 0x98(%rsp), %r8\n"     \
  "  movq 0xa0(%rsp), %r9\n"     \
  "  movq 0xa8(%rsp), %r10\n"    \
  "  movq 0xb0(%rsp), %r11\n"    \
  "  addq $0xd8, %rsp\n"
__asm__(
    "  .text\n"
    "  .p2align 4\n"
    "  .globl lumvane_strict_dispatch\n"
    "  .def lumvane_strict_dispatch; .scl 2; .type 32; .endef\n"
    "  .seh_proc lumvane_strict_dispatch\n"
    "lumvane_strict_dispatch:\n" SAVE_REGISTERS
    "  movq %rax, %rcx\n"
    "  xorl %edx, %edx\n"
    "  callq lumvane_strict_verify\n" RESTORE_REGISTERS
    "  rex64 jmpq *%rax\n"
    "  .seh_endproc\n"
    "  .p2align 4\n"
    "  .globl lumvane_strict_check\n"
    "  .def lumvane_strict_check; .scl 2; .type 32; .endef\n"
    "  .seh_proc lumvane_strict_check\n"
    "lumvane_strict_check:\n" SAVE_REGISTERS
    "  movl $1, %edx\n"
    "  callq lumvane_strict_verify\n" RESTORE_REGISTERS
    "  retq\n"
    "  .seh_endproc\n");

static NO_PROTECTOR const IMAGE_NT_HEADERS64* image_headers(void) {
  return (const IMAGE_NT_HEADERS64*)((const char*)&__ImageBase + __ImageBase.e_lfanew);
}

static NO_PROTECTOR uint64_t read_u64(const unsigned char* at) {
  uint64_t value;
  __builtin_memcpy(&value, at, sizeof value);
  return value;
}

static NO_PROTECTOR uint32_t read_u32(const unsigned char* at) {
  uint32_t value;
  __builtin_memcpy(&value, at, sizeof value);
  return value;
}

/* An exact entry of the table, which is sorted by RVA. */
static NO_PROTECTOR int in_table(uint32_t rva) {
  const IMAGE_DATA_DIRECTORY config =
      image_headers()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
  const unsigned char* fields = (const unsigned char*)&__ImageBase + config.VirtualAddress;
  if (config.Size < GUARD_FLAGS + 4 || read_u32(fields) < GUARD_FLAGS + 4) return 0;
  const unsigned char* table = (const unsigned char*)(uintptr_t)read_u64(fields + FUNCTION_TABLE);
  const uint64_t count = read_u64(fields + FUNCTION_COUNT);
  const uint32_t stride = 4 + (read_u32(fields + GUARD_FLAGS) >> GUARD_METADATA_SIZE_SHIFT & 0xF);
  uint64_t low = 0, high = count;
  while (low < high) {
    const uint64_t middle = low + (high - low) / 2;
    const uint32_t entry = read_u32(table + middle * stride);
    if (entry == rva) return 1;
    if (entry < rva)
      low = middle + 1;
    else
      high = middle;
  }
  return 0;
}

static NO_PROTECTOR int valid_target(uintptr_t target) {
  const uintptr_t base = (uintptr_t)&__ImageBase;
  if (target < base || target - base >= image_headers()->OptionalHeader.SizeOfImage) return 1;
  return in_table((uint32_t)(target - base));
}

static NO_PROTECTOR char* append(char* at, const char* text) {
  while (*text != '\0') *at++ = *text++;
  return at;
}

static NO_PROTECTOR void write_all(HANDLE file, const char* text, DWORD size) {
  DWORD written;
  while (size > 0 && WriteFile(file, text, size, &written, NULL) && written > 0) {
    text += written;
    size -= written;
  }
}

#ifdef LUMVANE_STRICT_GUARD_LOG
/* The line after the program's path, written at once with the append
 * access alone, so that programs that stop together do not mix their
 * lines; not where the stop is what a test of this check expects. */
static NO_PROTECTOR void record_stop(const char* line, DWORD size) {
  if (GetEnvironmentVariableW(L"LUMVANE_STRICT_GUARD_EXPECTED", NULL, 0) != 0) return;
  char record[MAX_PATH + 256];
  const DWORD path = GetModuleFileNameA(NULL, record, MAX_PATH);
  char* end = append(record + path, ": ");
  for (DWORD i = 0; i < size && end < record + sizeof record; ++i) *end++ = line[i];
  const HANDLE log = CreateFileW(LUMVANE_STRICT_GUARD_LOG, FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (log == INVALID_HANDLE_VALUE) return;
  write_all(log, record, (DWORD)(end - record));
  CloseHandle(log);
}
#endif

/* One line, on standard error and in the record of stops, and the end. */
static NO_PROTECTOR __attribute__((noreturn)) void stop(uintptr_t target, const char* what) {
  char line[192];
  char* at = append(line, "strict guard: RVA 0x");
  const uint32_t rva = (uint32_t)(target - (uintptr_t)&__ImageBase);
  for (int shift = 28; shift >= 0; shift -= 4) *at++ = "0123456789ABCDEF"[rva >> shift & 0xF];
  at = append(append(append(at, " is no valid call target ("), what), ")\n");
  const DWORD size = (DWORD)(at - line);
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error != NULL && error != INVALID_HANDLE_VALUE) write_all(error, line, size);
#ifdef LUMVANE_STRICT_GUARD_LOG
  record_stop(line, size);
#endif
  TerminateProcess(GetCurrentProcess(), STRICT_GUARD_STATUS);
  __builtin_trap();
}

/* What the routines above call, with the target and which pointer led
 * here. External, so that it stays, and not marked used, which would list
 * it among the functions whose address is taken. */
NO_PROTECTOR void lumvane_strict_verify(uintptr_t target, int through_check);
NO_PROTECTOR void lumvane_strict_verify(uintptr_t target, int through_check) {
  if (!valid_target(target))
    stop(target, through_check ? "through the check pointer" : "through the dispatch pointer");
}

static NO_PROTECTOR void check_system_target(const void* target, const char* what) {
  if (target != NULL && !valid_target((uintptr_t)target)) stop((uintptr_t)target, what);
}

/* The import slots that lead through a check of what they are handed:
 * each function's own, filled in when the process attaches. */
static void* real_onexit;
static void* real_beginthreadex;
static void* real_create_thread;
static void* real_add_vectored_handler;
static void* real_add_vectored_continue_handler;
static void* real_set_unhandled_filter;
static void* real_signal;

typedef _onexit_t(__cdecl* OnexitFunction)(_onexit_t);
static NO_PROTECTOR _onexit_t __cdecl checked_onexit(_onexit_t routine) {
  check_system_target((const void*)routine, "an _onexit routine");
  return ((OnexitFunction)real_onexit)(routine);
}

typedef unsigned(__stdcall* ThreadStartC)(void*);
typedef uintptr_t(__cdecl* BeginThreadEx)(void*, unsigned, ThreadStartC, void*, unsigned,
                                          unsigned*);
static NO_PROTECTOR uintptr_t __cdecl checked_beginthreadex(void* security, unsigned stack,
                                                            ThreadStartC start, void* argument,
                                                            unsigned flags, unsigned* id) {
  check_system_target((const void*)start, "a thread's start");
  return ((BeginThreadEx)real_beginthreadex)(security, stack, start, argument, flags, id);
}

typedef HANDLE(WINAPI* CreateThreadFunction)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE,
                                             LPVOID, DWORD, LPDWORD);
static NO_PROTECTOR HANDLE WINAPI checked_create_thread(LPSECURITY_ATTRIBUTES security,
                                                        SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                                        LPVOID argument, DWORD flags, LPDWORD id) {
  check_system_target((const void*)start, "a thread's start");
  return ((CreateThreadFunction)real_create_thread)(security, stack, start, argument, flags, id);
}

typedef PVOID(WINAPI* AddHandler)(ULONG, PVECTORED_EXCEPTION_HANDLER);
static NO_PROTECTOR PVOID WINAPI checked_add_vectored_handler(ULONG first,
                                                              PVECTORED_EXCEPTION_HANDLER handler) {
  check_system_target((const void*)handler, "a vectored exception handler");
  return ((AddHandler)real_add_vectored_handler)(first, handler);
}
static NO_PROTECTOR PVOID WINAPI
checked_add_vectored_continue_handler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) {
  check_system_target((const void*)handler, "a vectored continue handler");
  return ((AddHandler)real_add_vectored_continue_handler)(first, handler);
}

typedef LPTOP_LEVEL_EXCEPTION_FILTER(WINAPI* SetFilter)(LPTOP_LEVEL_EXCEPTION_FILTER);
static NO_PROTECTOR LPTOP_LEVEL_EXCEPTION_FILTER WINAPI
checked_set_unhandled_filter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  check_system_target((const void*)filter, "an unhandled exception filter");
  return ((SetFilter)real_set_unhandled_filter)(filter);
}

typedef void(__cdecl* SignalHandler)(int);
typedef SignalHandler(__cdecl* SignalFunction)(int, SignalHandler);
static NO_PROTECTOR SignalHandler __cdecl checked_signal(int number, SignalHandler handler) {
  check_system_target((const void*)handler, "a signal handler");
  return ((SignalFunction)real_signal)(number, handler);
}

struct Watched {
  const char* name;
  void** real;
  void* checked;
};

static NO_PROTECTOR int same_name(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

/* Each import slot of a watched function leads to its check instead. */
static NO_PROTECTOR void watch_imports(void) {
  const struct Watched watched[] = {
      {"_onexit", &real_onexit, (void*)checked_onexit},
      {"_beginthreadex", &real_beginthreadex, (void*)checked_beginthreadex},
      {"CreateThread", &real_create_thread, (void*)checked_create_thread},
      {"AddVectoredExceptionHandler", &real_add_vectored_handler,
       (void*)checked_add_vectored_handler},
      {"AddVectoredContinueHandler", &real_add_vectored_continue_handler,
       (void*)checked_add_vectored_continue_handler},
      {"SetUnhandledExceptionFilter", &real_set_unhandled_filter,
       (void*)checked_set_unhandled_filter},
      {"signal", &real_signal, (void*)checked_signal},
  };
  const char* base = (const char*)&__ImageBase;
  const IMAGE_DATA_DIRECTORY imports =
      image_headers()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.Size == 0) return;
  for (const IMAGE_IMPORT_DESCRIPTOR* dll =
           (const IMAGE_IMPORT_DESCRIPTOR*)(base + imports.VirtualAddress);
       dll->FirstThunk != 0; ++dll) {
    const IMAGE_THUNK_DATA64* names =
        (const IMAGE_THUNK_DATA64*)(base + (dll->OriginalFirstThunk != 0 ? dll->OriginalFirstThunk
                                                                         : dll->FirstThunk));
    void* volatile* slots = (void* volatile*)((char*)&__ImageBase + dll->FirstThunk);
    for (size_t i = 0; names[i].u1.AddressOfData != 0; ++i) {
      if (IMAGE_SNAP_BY_ORDINAL64(names[i].u1.Ordinal)) continue;
      const char* name =
          (const char*)((const IMAGE_IMPORT_BY_NAME*)(base + names[i].u1.AddressOfData))->Name;
      for (size_t w = 0; w < sizeof watched / sizeof watched[0]; ++w) {
        if (!same_name(name, watched[w].name)) continue;
        DWORD protection;
        void* slot = (void*)&slots[i];
        if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &protection))
          stop((uintptr_t)slot, "an import slot that cannot be watched");
        *watched[w].real = slots[i];
        slots[i] = watched[w].checked;
        VirtualProtect(slot, sizeof(void*), protection, &protection);
      }
    }
  }
}

/* The calls that the loader, the system's exception dispatch and msvcrt
 * make into the program by what its headers and tables hold. */
static NO_PROTECTOR void check_system_targets(void) {
  const char* base = (const char*)&__ImageBase;
  const IMAGE_OPTIONAL_HEADER64* headers = &image_headers()->OptionalHeader;
  check_system_target(base + headers->AddressOfEntryPoint, "the entry point");

  const IMAGE_DATA_DIRECTORY tls = headers->DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
  if (tls.Size != 0) {
    const IMAGE_TLS_DIRECTORY64* directory =
        (const IMAGE_TLS_DIRECTORY64*)(base + tls.VirtualAddress);
    for (const PIMAGE_TLS_CALLBACK* callback =
             (const PIMAGE_TLS_CALLBACK*)directory->AddressOfCallBacks;
         callback != NULL && *callback != NULL; ++callback)
      check_system_target((const void*)*callback, "a TLS callback");
  }

  const IMAGE_DATA_DIRECTORY exceptions = headers->DataDirectory[IMAGE_DIRECTORY_ENTRY_EXCEPTION];
  const RUNTIME_FUNCTION* functions = (const RUNTIME_FUNCTION*)(base + exceptions.VirtualAddress);
  for (DWORD i = 0; i < exceptions.Size / sizeof *functions; ++i) {
    const unsigned char* unwind = (const unsigned char*)base + functions[i].UnwindData;
    const unsigned flags = unwind[0] >> 3;
    if ((flags & UNW_FLAG_CHAININFO) != 0 || (flags & (UNW_FLAG_EHANDLER | UNW_FLAG_UHANDLER)) == 0)
      continue;
    /* After the unwind codes, padded to an even number of them. */
    const unsigned codes = (unwind[2] + 1u) & ~1u;
    check_system_target(base + read_u32(unwind + 4 + 2 * codes), "an exception handler");
  }

  for (InitialiserC* entry = __xi_a; entry < __xi_z; ++entry)
    check_system_target((const void*)*entry, "an initialiser of _initterm");
  for (InitialiserCpp* entry = __xc_a; entry < __xc_z; ++entry)
    check_system_target((const void*)*entry, "an initialiser of _initterm");
}

static NO_PROTECTOR void NTAPI start_checks(PVOID module, DWORD reason, PVOID reserved) {
  (void)module;
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) return;
  check_system_targets();
  watch_imports();
}

/* After the stack guard's seeding (.CRT$XLB), ahead of the runtime's own
 * callbacks (.CRT$XLC on): the TLS callbacks run in the order of their
 * sections' names. */
__attribute__((used, section(".CRT$XLBY"))) const PIMAGE_TLS_CALLBACK lumvane_strict_start =
    start_checks;
