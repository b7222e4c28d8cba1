/* The program's load configuration, which the Windows loader reads for
 * Control Flow Guard and the stack protector's guard: where the guard's
 * check and dispatch pointers are, the tables of valid call and longjmp
 * targets that lld makes (-Wl,--guard-cf), and the security cookie. The
 * mingw-w64 runtime brings none, and without one lld sets GUARD_CF with no
 * table behind it. After the link, tools/guard_targets completes the tables
 * with what the system calls in code not compiled for the guard, and points
 * this configuration at them.
 *
 * Code built with -mguard=cf makes every indirect call through
 * __guard_dispatch_icall_fptr with the target in rax. Until the loader
 * points it at the system's checking routine (when the system enforces the
 * guard), it points at a plain jump to the target; the check pointer, which
 * this code does not call, points at a plain return. The test build
 * compiles this file a second time with LUMVANE_STRICT_GUARD for its own
 * programs, whose pointers lead to a strict check of the program's table
 * instead (tests/windows/strict_guard.c); the shipped program never has it.
 *
 * The security cookie is the stack protector's guard (stack_guard.c): the
 * loader gives it a fresh value at every start while it holds the default.
 *
 * The layout is the PE format's 64-bit load configuration, up to the
 * exception-continuation table (280 bytes); the toolchain's headers know
 * only its first fields. It is written as data directives because lld's
 * counts and flags are absolute symbols, whose values C can only take as
 * addresses, and the flags field is 32 bits wide. */
#ifdef LUMVANE_STRICT_GUARD
#define CHECK_ROUTINE "  .quad lumvane_strict_check\n"
#define DISPATCH_ROUTINE "  .quad lumvane_strict_dispatch\n"
#else
#define CHECK_ROUTINE "  .quad lumvane_guard_check_nop\n"
#define DISPATCH_ROUTINE "  .quad lumvane_guard_dispatch_nop\n"
#endif

__asm__(
    "  .text\n"
    "  .p2align 4\n"
    "lumvane_guard_check_nop:\n"
    "  ret\n"
    "  .p2align 4\n"
    "lumvane_guard_dispatch_nop:\n"
    "  jmp *%rax\n"
    /* In a read-only section of their own: the loader alone changes the two
     * pointers, before any code of the program runs. */
    "  .section .00cfg,\"dr\"\n"
    "  .p2align 3\n"
    "  .globl __guard_check_icall_fptr\n"
    "__guard_check_icall_fptr:\n" CHECK_ROUTINE
    "  .globl __guard_dispatch_icall_fptr\n"
    "__guard_dispatch_icall_fptr:\n" DISPATCH_ROUTINE
    /* The runtime's start-up names __C_specific_handler, an import's thunk
     * in a small piece of code of its own, as its exception handler, which
     * the system calls through the guard. Listed here among the functions
     * whose address this object takes, the thunk is a valid call target
     * that lld places at 16 bytes, as the guard's bitmap wants each target;
     * the post-link step would add it at whatever address it had. */
    "  .section .gfids$y,\"dr\"\n"
    "  .symidx __C_specific_handler\n"
    "  .section .rdata,\"dr\"\n"
    "  .p2align 3\n"
    "  .globl _load_config_used\n"
    "_load_config_used:\n"
    "  .long 280                          # 0: Size\n"
    "  .long 0                            # 4: TimeDateStamp\n"
    "  .short 0, 0                        # 8: MajorVersion, MinorVersion\n"
    "  .long 0, 0, 0                      # 12: GlobalFlagsClear, GlobalFlagsSet, "
    "CriticalSectionDefaultTimeout\n"
    "  .quad 0, 0, 0                      # 24: DeCommitFreeBlockThreshold, "
    "DeCommitTotalFreeThreshold, LockPrefixTable\n"
    "  .quad 0, 0, 0                      # 48: MaximumAllocationSize, VirtualMemoryThreshold, "
    "ProcessAffinityMask\n"
    "  .long 0                            # 72: ProcessHeapFlags\n"
    "  .short 0, 0                        # 76: CSDVersion, DependentLoadFlags\n"
    "  .quad 0                            # 80: EditList\n"
    "  .quad __stack_chk_guard            # 88: SecurityCookie\n"
    "  .quad 0, 0                         # 96: SEHandlerTable, SEHandlerCount\n"
    "  .quad __guard_check_icall_fptr     # 112: GuardCFCheckFunctionPointer\n"
    "  .quad __guard_dispatch_icall_fptr  # 120: GuardCFDispatchFunctionPointer\n"
    "  .quad __guard_fids_table           # 128: GuardCFFunctionTable\n"
    "  .quad __guard_fids_count           # 136: GuardCFFunctionCount\n"
    "  .long __guard_flags                # 144: GuardFlags\n"
    "  .short 0, 0                        # 148: CodeIntegrity.Flags, CodeIntegrity.Catalog\n"
    "  .long 0, 0                         # 152: CodeIntegrity.CatalogOffset, "
    "CodeIntegrity.Reserved\n"
    "  .quad __guard_iat_table            # 160: GuardAddressTakenIatEntryTable\n"
    "  .quad __guard_iat_count            # 168: GuardAddressTakenIatEntryCount\n"
    "  .quad __guard_longjmp_table        # 176: GuardLongJumpTargetTable\n"
    "  .quad __guard_longjmp_count        # 184: GuardLongJumpTargetCount\n"
    "  .quad 0, 0                         # 192: DynamicValueRelocTable, CHPEMetadataPointer\n"
    "  .quad 0, 0                         # 208: GuardRFFailureRoutine, "
    "GuardRFFailureRoutineFunctionPointer\n"
    "  .long 0                            # 224: DynamicValueRelocTableOffset\n"
    "  .short 0, 0                        # 228: DynamicValueRelocTableSection, Reserved2\n"
    "  .quad 0                            # 232: GuardRFVerifyStackPointerFunctionPointer\n"
    "  .long 0, 0                         # 240: HotPatchTableOffset, Reserved3\n"
    "  .quad 0, 0                         # 248: EnclaveConfigurationPointer, "
    "VolatileMetadataPointer\n"
    "  .quad __guard_eh_cont_table        # 264: GuardEHContinuationTable\n"
    "  .quad __guard_eh_cont_count        # 272: GuardEHContinuationCount\n"
    "  .text\n");
