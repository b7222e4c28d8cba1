/* A stand-in for tar that prints the path it was started from and a line
 * feed, so a test can tell which of several copies the search chose. */
#include <windows.h>

int main(void) {
  wchar_t path[32768];
  DWORD length = GetModuleFileNameW(NULL, path, sizeof path / sizeof path[0]);
  char text[4 * 32768 + 1];
  int size =
      WideCharToMultiByte(CP_UTF8, 0, path, (int)length, text, (int)sizeof text - 1, NULL, NULL);
  text[size++] = '\n';
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)size, &written, NULL);
  return 0;
}
