// The post-link step that completes a Windows program's tables for Control
// Flow Guard (guard_tables.h):
//
//   guard_targets PROGRAM
//
// A program whose tables cannot be completed is removed, so that no build
// leaves one behind, and the message says why.

#include <cstdio>
#include <exception>

#include "guard_tables.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: guard_targets PROGRAM\n", stderr);
    return 2;
  }
  try {
    guard_targets::complete_tables(argv[1]);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "guard_targets: %s: %s; the program is removed\n", argv[1], error.what());
    std::remove(argv[1]);
    return 1;
  }
}
