// A program for the console tests (Windows only): it colours its console red, sets the event
// whose handle it is given in its one argument, and waits to be interrupted.
#include <windows.h>

#include <cwchar>

#include "platform/console.hpp"

int main() {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (args == nullptr || count != 2) return 2;
  const auto ready =
      reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(args[1], nullptr, 10)));
  const HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return 3;
  ::SetStdHandle(STD_OUTPUT_HANDLE, console);
  if (!platform::console::set_console_color(platform::console::Stream::out,
                                            platform::console::Color::red)) {
    return 4;
  }
  ::SetEvent(ready);
  ::Sleep(60000);
  return 5;
}
