# The hardening of the Linux programs, each flag only where the compiler and
# the target accept it: the same code builds every Debian architecture.
#
#   LUMVANE_HARDENING_COMPILE_OPTIONS  for all code of the programs:
#       position-independent code, the stack protector, stack-clash
#       protection (every page of a large frame touched in order, so that
#       the stack cannot jump its guard page), on x86 control-flow protection
#       (endbr at every indirect branch target, shadow-stack-ready returns)
#       and on arm64 branch protection (BTI landing pads, return addresses
#       signed with PAC). The x86 CET and arm64 BTI property notes are the
#       linker's to set, which sets them only when every object carries
#       them: the C library's start files do not, so the code is ready and
#       nothing enforces it.
#   LUMVANE_HARDENING_LINK_OPTIONS     for the programs: RELRO with immediate
#       binding, so no relocated pointer stays writable after start;
#       sections that nothing reaches left out, which drops the C++
#       runtime's unused code and what they would bind at start
#   LUMVANE_DYNAMIC_LINK_OPTION        a program linked dynamically against
#       the C library: -pie. Its relative relocations are not packed: a
#       program with packed ones needs the C library's version
#       GLIBC_ABI_DT_RELR, which names no symbol, so dpkg-shlibdeps leaves it
#       out of the package's dependency on libc6, and the package would
#       install on a system whose C library cannot start it
#   LUMVANE_STATIC_LINK_OPTION         a fully static program: -static-pie
#       where the C library has a self-relocating start (rcrt1.o), with
#       packed relative relocations where they work, else -static
#
# Packed relative relocations (DT_RELR) are applied by the C library's start
# code in a static PIE, from glibc 2.36 on: an older one leaves every
# relocated pointer unrelocated and the program dies before main. Where the build can run what it builds
# (natively or through the cross build's emulator), a program whose one
# pointer needs relocating is linked with them and run; elsewhere the
# target's glibc version decides.
include_guard(GLOBAL)
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckCXXSourceRuns)
include(CheckLinkerFlag)

set(LUMVANE_HARDENING_COMPILE_OPTIONS)
set(flags -fPIE -fstack-protector-strong -fstack-clash-protection -fcf-protection=full)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  list(APPEND flags -mbranch-protection=standard)
endif()
foreach(flag IN LISTS flags)
  string(MAKE_C_IDENTIFIER "LUMVANE_CXX_ACCEPTS${flag}" accepted)
  check_cxx_compiler_flag(${flag} ${accepted})
  if(${accepted})
    list(APPEND LUMVANE_HARDENING_COMPILE_OPTIONS ${flag})
  endif()
endforeach()

set(LUMVANE_HARDENING_LINK_OPTIONS)
foreach(flag "LINKER:-z,relro,-z,now" "LINKER:--gc-sections")
  string(MAKE_C_IDENTIFIER "LUMVANE_LINKER_ACCEPTS${flag}" accepted)
  check_linker_flag(CXX "${flag}" ${accepted})
  if(${accepted})
    list(APPEND LUMVANE_HARDENING_LINK_OPTIONS "${flag}")
  endif()
endforeach()

# Whether a program linked with LINK_OPTIONS and packed relative relocations
# gets them applied, in VARIABLE.
function(lumvane_check_packed_relocations link_options variable)
  set(CMAKE_REQUIRED_FLAGS -fPIE)
  set(CMAKE_REQUIRED_QUIET ON)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${link_options} -Wl,-z,pack-relative-relocs)
  # Some linkers take the flag for a machine they cannot pack for, and say so.
  check_cxx_source_compiles("int main() { return 0; }" ${variable}_LINKS
                            FAIL_REGEX "pack-relative-relocs ignored")
  if(NOT ${variable}_LINKS)
    set(${variable} OFF PARENT_SCOPE)
    return()
  endif()
  if(NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
    check_cxx_source_runs([[
static int target;
int* volatile pointer = &target;
int main() { return pointer == &target ? 0 : 1; }]] ${variable}_RUN)
    set(${variable} ${${variable}_RUN} PARENT_SCOPE)
  else()
    check_cxx_source_compiles([[
#include <features.h>
#if !defined(__GLIBC__) || __GLIBC__ < 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ < 36)
#error no DT_RELR before glibc 2.36
#endif
int main() { return 0; }]] ${variable}_GLIBC)
    set(${variable} ${${variable}_GLIBC} PARENT_SCOPE)
  endif()
endfunction()

set(LUMVANE_DYNAMIC_LINK_OPTION -pie)

set(CMAKE_REQUIRED_FLAGS -fPIE)
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles("int main() { return 0; }" LUMVANE_STATIC_PIE_LINKS)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
unset(CMAKE_REQUIRED_QUIET)
if(LUMVANE_STATIC_PIE_LINKS)
  set(LUMVANE_STATIC_LINK_OPTION -static-pie)
  # A third fewer instructions for the self-relocation.
  lumvane_check_packed_relocations(-static-pie LUMVANE_STATIC_PACKS_RELOCATIONS)
  if(LUMVANE_STATIC_PACKS_RELOCATIONS)
    list(APPEND LUMVANE_STATIC_LINK_OPTION "LINKER:-z,pack-relative-relocs")
  endif()
else()
  set(LUMVANE_STATIC_LINK_OPTION -static)
  set(LUMVANE_STATIC_PACKS_RELOCATIONS OFF)
endif()
if(LUMVANE_STATIC)
  if(LUMVANE_STATIC_PACKS_RELOCATIONS)
    set(packed "packed (DT_RELR)")
  else()
    set(packed "not packed: the linker or the C library cannot")
  endif()
  message(STATUS "Relative relocations of the static program: ${packed}")
endif()
