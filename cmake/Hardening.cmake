# The hardening of the Linux program, each flag only where the compiler and
# the target accept it: the same code builds every Debian architecture.
#
#   LUMVANE_HARDENING_COMPILE_OPTIONS  for all code of the program: the
#       stack protector and, on x86, control-flow protection (endbr at
#       every indirect branch target; the CET note is left to the linker,
#       which drops it because the C library's static objects carry none)
#   LUMVANE_HARDENING_LINK_OPTIONS     for the program: RELRO with immediate
#       binding, so no relocated pointer stays writable after start
#   LUMVANE_STATIC_LINK_OPTION         -static-pie where the C library has a
#       self-relocating start (rcrt1.o), with packed relative relocations,
#       else -static
include_guard(GLOBAL)
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

set(LUMVANE_HARDENING_COMPILE_OPTIONS)
foreach(flag -fstack-protector-strong -fcf-protection=full)
  string(MAKE_C_IDENTIFIER "LUMVANE_CXX_ACCEPTS${flag}" accepted)
  check_cxx_compiler_flag(${flag} ${accepted})
  if(${accepted})
    list(APPEND LUMVANE_HARDENING_COMPILE_OPTIONS ${flag})
  endif()
endforeach()

set(LUMVANE_HARDENING_LINK_OPTIONS)
check_linker_flag(CXX "LINKER:-z,relro,-z,now" LUMVANE_LINKER_ACCEPTS_BIND_NOW)
if(LUMVANE_LINKER_ACCEPTS_BIND_NOW)
  list(APPEND LUMVANE_HARDENING_LINK_OPTIONS "LINKER:-z,relro,-z,now")
endif()

set(CMAKE_REQUIRED_FLAGS -fPIE)
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles("int main() { return 0; }" LUMVANE_STATIC_PIE_LINKS)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
unset(CMAKE_REQUIRED_QUIET)
if(LUMVANE_STATIC_PIE_LINKS)
  # Position-independent code whatever the compiler's default.
  list(APPEND LUMVANE_HARDENING_COMPILE_OPTIONS -fPIE)
  set(LUMVANE_STATIC_LINK_OPTION -static-pie)
  # The relative relocations that the start applies, packed (DT_RELR): a
  # third fewer instructions for the self-relocation. Some linkers take the
  # flag for a machine they cannot pack for, and say so.
  set(CMAKE_REQUIRED_FLAGS -fPIE)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie -Wl,-z,pack-relative-relocs)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("int main() { return 0; }" LUMVANE_LINKER_PACKS_RELOCATIONS
                            FAIL_REGEX "pack-relative-relocs ignored")
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  unset(CMAKE_REQUIRED_QUIET)
  if(LUMVANE_LINKER_PACKS_RELOCATIONS)
    list(APPEND LUMVANE_STATIC_LINK_OPTION "LINKER:-z,pack-relative-relocs")
  endif()
else()
  set(LUMVANE_STATIC_LINK_OPTION -static)
endif()
