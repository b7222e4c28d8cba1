/* Linked into the fake tar for Windows: its standard streams write bytes as
 * they are, not through the C runtime's text mode, which would turn each
 * line feed into CR LF. */
#include <fcntl.h>
#include <io.h>

__attribute__((constructor)) static void binary_streams(void) {
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}
