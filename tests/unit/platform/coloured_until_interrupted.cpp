// A program for the console tests (Windows only): it colours its console red, sets the event
// whose handle it is given in its first argument, and waits to be interrupted. Given a second
// event, it writes coloured pieces on a thread of its own all the while, as a reporter does,
// and lives on after the interrupt, whose end it marks by setting that event.
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <thread>

#include "platform/console.hpp"

namespace {

HANDLE interrupted = nullptr;

// Registered before the first colour, so it runs after the layer's own handler.
BOOL WINAPI mark_interrupt(DWORD) noexcept {
  ::SetEvent(interrupted);
  return TRUE;
}

HANDLE handle_of(const wchar_t* text) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(text, nullptr, 10)));
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (args == nullptr || count < 2 || count > 3) return 2;
  const HANDLE ready = handle_of(args[1]);
  const bool writing = count == 3;
  if (writing) {
    interrupted = handle_of(args[2]);
    if (!::SetConsoleCtrlHandler(mark_interrupt, TRUE)) return 6;
  }
  const HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return 3;
  ::SetStdHandle(STD_OUTPUT_HANDLE, console);
  if (!platform::console::set_console_color(platform::console::Stream::out,
                                            platform::console::Color::red)) {
    return 4;
  }
  if (writing) {
    std::thread([] {
      // Carriage returns show nothing; so many keep the colour set most of the time.
      const std::string returns(4096, '\r');
      for (;;) {
        static_cast<void>(platform::console::write_colored(
            platform::console::Stream::out, platform::console::ColorMethod::console_attributes,
            platform::console::Color::red, returns, {}));
      }
    }).detach();
  }
  ::SetEvent(ready);
  ::Sleep(60000);
  return 5;
}
