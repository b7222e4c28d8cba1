/* Prints the version resource and the manifest's identity of a program as
 * Windows reads them:
 *   version_info PROGRAM  ->  fixed=A.B.C.D / product=A.B.C.D / flags=0x.. /
 *                             FileVersion=... / ProductVersion=... / ProductName=... /
 *                             FileDescription=... / manifest=<assemblyIdentity .../> */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* VerQueryValueW points value into data itself, so the block must outlive the printing. A string
   that is missing or empty prints no line and does not change the exit code. */
static void print_string(void* data, const wchar_t* name) {
  wchar_t query[128];
  swprintf(query, 128, L"\\StringFileInfo\\040904B0\\%ls", name);
  wchar_t* value = NULL;
  UINT length = 0;
  if (VerQueryValueW(data, query, (void**)&value, &length) && length > 0)
    printf("%ls=%ls\n", name, value);
}

/* Each DWORD packs two 16-bit parts, the high one first: most 0x00010002 and least 0x00030004
   print as 1.2.3.4. */
static void print_numbers(const char* name, DWORD most, DWORD least) {
  printf("%s=%u.%u.%u.%u\n", name, HIWORD(most), LOWORD(most), HIWORD(least), LOWORD(least));
}

/* The manifest's assemblyIdentity element, as it stands in the resource. */
static int print_identity(const wchar_t* program) {
  /* Mapped as data only, so none of the program's code runs and its architecture need not match
     this one's. */
  HMODULE module =
      LoadLibraryExW(program, NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  HRSRC found =
      module ? FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */)
             : NULL;
  HGLOBAL loaded = found ? LoadResource(module, found) : NULL;
  const char* manifest = loaded ? LockResource(loaded) : NULL;
  /* A failure in any step above arrives here as null. */
  if (!manifest) return 0;
  DWORD size = SizeofResource(module, found);
  /* The resource carries no terminating NUL, so the search is bounded by its size and compares
     with memcmp. */
  const char* end = manifest + size;
  const char* tag = "<assemblyIdentity";
  for (const char* at = manifest; at + strlen(tag) <= end; ++at) {
    if (memcmp(at, tag, strlen(tag)) != 0) continue;
    const char* close = at;
    while (close + 1 < end && !(close[0] == '/' && close[1] == '>')) ++close;
    /* The element must end in "/>" within the resource; otherwise nothing is printed. */
    if (close + 1 >= end) return 0;
    /* The 2 takes in the "/>" itself: with the tag at offset 100 and "/>" at 150, 52 characters
       are printed. */
    printf("manifest=%.*s\n", (int)(close + 2 - at), at);
    return 1;
  }
  return 0;
}

/* Exits 2 on a wrong argument count, and 1 when version data or the identity cannot be read, even
   if earlier lines were already printed. */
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
  print_numbers("fixed", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
  print_numbers("product", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  /* Only the flag bits that the mask declares valid are shown: flags 0x3 under mask 0x1 print 0x1. */
  printf("flags=0x%lx\n", (unsigned long)(fixed->dwFileFlags & fixed->dwFileFlagsMask));
  print_string(data, L"FileVersion");
  print_string(data, L"ProductVersion");
  print_string(data, L"ProductName");
  print_string(data, L"FileDescription");
  free(data);
  return print_identity(argv[1]) ? 0 : 1;
}
