// A 64-bit DLL that stands in for the Firebird client in the Windows service
// tests: no Windows client library can be had on the build machine. It
// exports nothing, so the service starts (the file is a 64-bit image) and
// each session fails to connect with the loader's message, which names the
// file the service loaded from its program folder.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
