#pragma once
// What a Windows test needs to know of the system it runs on, so that it can assert what that
// system does: Wine and Windows part in a few places, and DbgHelp may be unavailable.

#ifdef _WIN32
#include <windows.h>

namespace test_support {

/// True under Wine, whose ntdll exports wine_get_version; Windows' own does not.
inline bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

/// True when the system's DbgHelp can be loaded (WINEDLLOVERRIDES=dbghelp=d makes it not).
inline bool dbghelp_available() {
  const HMODULE module = ::LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return false;
  ::FreeLibrary(module);
  return true;
}

}  // namespace test_support
#endif
