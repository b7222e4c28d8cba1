/* Prints the version resource of a program as Windows reads it:
 *   version_info PROGRAM  ->  fixed=A.B.C.D / FileVersion=... / ProductName=... */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static void print_string(void* data, const wchar_t* name) {
  wchar_t query[128];
  swprintf(query, 128, L"\\StringFileInfo\\040904B0\\%ls", name);
  wchar_t* value = NULL;
  UINT length = 0;
  /* The value found lies inside data, so it is printed before wmain frees that block. A string
     absent from the 040904B0 table prints no line and leaves the exit status at 0. */
  if (VerQueryValueW(data, query, (void**)&value, &length) && length > 0)
    printf("%ls=%ls\n", name, value);
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(argv[1], &handle);
  if (size == 0) return 1;
  void* data = malloc(size);
  if (!data || !GetFileVersionInfoW(argv[1], 0, size, data)) return 1;
  VS_FIXEDFILEINFO* fixed = NULL;
  UINT length = 0;
  if (!VerQueryValueW(data, L"\\", (void**)&fixed, &length)) return 1;
  /* Each 32-bit half packs two 16-bit numbers, the high word first: a dwFileVersionMS of
     0x00010002 prints as 1.2. */
  printf("fixed=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
         HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
  print_string(data, L"FileVersion");
  print_string(data, L"ProductName");
  print_string(data, L"FileDescription");
  free(data);
  return 0;
}
