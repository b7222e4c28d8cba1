# What the package tests check of a shipped Linux program, sourced by
# package_test.sh (the install and the .tar.gz) and debian_test.sh (the
# .debs). Each check ends the test through fail() with what it saw.
#
#   file_kind ARCH                    what `file` says of an executable of
#                                     that Debian architecture: its class and
#                                     byte order, then its machine
#   check_program PROGRAM BUILD_ID SYMBOLS LINK ARCH
#       PROGRAM is of the machine, stripped but for its function names
#       (.gnu_debugdata), with the build ID BUILD_ID, and hardened: RELRO,
#       for a PIE (LINK dynamic or static-pie) immediate binding and no text
#       relocations, the stack protector's failure call in lumvane's own
#       functions, endbr at main on x86. SYMBOLS is a file with the
#       program's symbols (its debug file, or the program as linked); LINK
#       is dynamic, static or static-pie. The tools are OBJDUMP, NM and
#       ADDR2LINE of the machine built for.
#   made COMMAND...                   runs COMMAND in an environment of the
#                                     test's own: the system's default PATH
#                                     and nothing else
#   backtrace PROGRAM [DEBUG_ROOT [STYLE]]
#       the program's backtrace with tar missing, from its first frame, run
#       through EMULATOR (an array, maybe empty) in WORK; with DEBUG_ROOT,
#       in a private mount namespace with DEBUG_ROOT/usr/lib/debug mounted
#       over /usr/lib/debug.

made() { env -i PATH="$(getconf PATH)" "$@"; }

file_kind() {
  case $1 in
    amd64) echo "64-bit LSB|x86-64" ;;
    arm64) echo "64-bit LSB|ARM aarch64" ;;
    armhf) echo "32-bit LSB|ARM" ;;
    i386) echo "32-bit LSB|Intel 80386" ;;
    ppc64el) echo "64-bit LSB|64-bit PowerPC or cisco 7500" ;;
    s390x) echo "64-bit MSB|IBM S/390" ;;
    riscv64) echo "64-bit LSB|UCB RISC-V" ;;
    *) fail "no Debian architecture $1" ;;
  esac
}

check_program() {
  local program=$1 build_id=$2 symbols=$3 link=$4 arch=$5 kind class machine
  kind=$(file_kind "$arch")
  class=${kind%%|*} machine=${kind#*|}
  kind=$(file -b "$program")
  [[ $kind == "ELF $class "*"executable, $machine, "*" linked, "* && $kind == *", stripped" ]] ||
    fail "$program: $kind"
  [[ $kind == *"BuildID[sha1]=$build_id,"* ]] || fail "$program: not the build ID $build_id: $kind"
  local sections headers dynamic
  sections=$(readelf -SW "$program")
  grep -q " \.gnu_debugdata " <<<"$sections" || fail "$program: no function names (.gnu_debugdata)"
  ! grep -q " \.debug_\| \.symtab " <<<"$sections" || fail "$program: not stripped:" $'\n'"$sections"
  headers=$(readelf -lW "$program")
  dynamic=$(readelf -dW "$program")
  grep -q "^ *GNU_RELRO " <<<"$headers" || fail "$program: no RELRO:" $'\n'"$headers"
  case $link in
    dynamic)
      [[ $kind == *"dynamically linked, interpreter "* ]] || fail "$program: $kind"
      grep -q "(NEEDED) *Shared library: \[libc\.so\.6\]" <<<"$dynamic" ||
        fail "$program: no libc.so.6:" $'\n'"$dynamic"
      ! grep -q "(NEEDED) *Shared library: \[libstdc++" <<<"$dynamic" ||
        fail "$program: the C++ runtime as a shared library:" $'\n'"$dynamic" ;;
    static) [[ $kind == *"statically linked"* ]] || fail "$program: not static: $kind" ;;
    static-pie)
      [[ $kind == *"static-pie linked"* ]] || fail "$program: not a static PIE: $kind"
      ! grep -q "^ *INTERP " <<<"$headers" || fail "$program: an interpreter:" $'\n'"$headers" ;;
  esac
  if [ "$link" != static ]; then
    grep -q "^ *Type: *DYN " <<<"$(readelf -hW "$program")" || fail "$program: not a PIE"
    grep -q "(FLAGS) .*BIND_NOW" <<<"$dynamic" && grep -q "(FLAGS_1) *Flags:.* NOW" <<<"$dynamic" ||
      fail "$program: no immediate binding:" $'\n'"$dynamic"
    ! grep -q "TEXTREL" <<<"$dynamic" || fail "$program: text relocations:" $'\n'"$dynamic"
  fi
  address_of() {
    "$NM" --defined-only "$symbols" | awk -v name="$1" '$3 == name { print $1 }' | sed -n '1s/^0*//p'
  }
  # The protector's failure call: __stack_chk_fail, or its local stub where
  # position-independent code calls that (i386); on ppc64el a direct call
  # lands on the local entry point, 8 bytes in. Without its mapping symbols
  # a stripped armhf program is disassembled as Thumb, as Debian builds it.
  local disassemble=("$OBJDUMP" -d --no-show-raw-insn) entry=0 targets=() symbol address
  case $arch in
    ppc64el) entry=8 ;;
    armhf) disassemble+=(-M force-thumb) ;;
  esac
  for symbol in __stack_chk_fail __stack_chk_fail_local; do
    address=$(address_of "$symbol")
    [ -z "$address" ] || targets+=("$(printf '%x' $((0x$address + entry)))")
  done
  # A dynamically linked program calls it through its PLT entry, or (ppc64el)
  # through a call stub the linker names in the symbol table.
  local stub
  while read -r stub; do
    targets+=("$stub")
  done < <({ "${disassemble[@]}" "$program" |
               sed -n 's/^0*\([0-9a-f]*\) <__stack_chk_fail@plt>:$/\1/p'
             "$NM" --defined-only "$symbols" |
               awk '$3 ~ /\.plt_call\.__stack_chk_fail@/ { sub(/^0*/, "", $1); print $1 }'; })
  ((${#targets[@]})) || fail "$program: no __stack_chk_fail"
  local target callers
  target=$(IFS='|'; echo "${targets[*]}")
  mapfile -t callers < <("${disassemble[@]}" "$program" |
    grep -E "^ *[0-9a-f]+:.*[[:space:],](0x)?($target)([[:space:]]|\$|<)" |
    awk -F: '{ gsub(/ /, "", $1); print "0x" $1 }')
  ((${#callers[@]})) || fail "$program: no call of __stack_chk_fail"
  grep -q "^lumvane::" <<<"$("$ADDR2LINE" -f -C -e "$symbols" "${callers[@]}")" ||
    fail "$program: no call of __stack_chk_fail in lumvane's functions"
  local endbr=
  case $arch in
    amd64) endbr=endbr64 ;;
    i386) endbr=endbr32 ;;
  esac
  if [ -n "$endbr" ]; then
    local main first
    main=$(address_of main)
    first=$("${disassemble[@]}" --start-address="0x$main" \
              --stop-address="$((0x$main + 4))" "$program" | awk -F'\t' '/^ *[0-9a-f]+:/ { print $2 }')
    [ "$first" = "$endbr" ] || fail "$program: main starts with '$first', not $endbr"
  fi
}

backtrace() {
  local run=("${EMULATOR[@]}" "$1")
  # Programs by their paths: PATH names no directory in the run.
  run[0]=$(command -v "${run[0]}")
  if [ -n "${2:-}" ]; then
    run=("$(command -v unshare)" --mount --map-root-user "$(command -v sh)" -c \
      '"$1" --bind "$2" /usr/lib/debug && shift 2 && exec "$@"' sh \
      "$(command -v mount)" "$2/usr/lib/debug" "${run[@]}")
  fi
  (cd "$WORK" && env -i PATH=/nonexistent LUMVANE_BACKTRACE="${3:-1}" "${run[@]}" 2>&1 >/dev/null ||
    true) | sed -n '/^stack backtrace:$/,$p'
}
