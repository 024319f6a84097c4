// A dbghelp.dll such as a user may find beside the program (a Downloads folder holds anything):
// the program must never load it. Loaded, it says so on standard error.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    static constexpr char said[] = "planted dbghelp.dll loaded\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), said, sizeof said - 1, &written, nullptr);
  }
  return TRUE;
}
