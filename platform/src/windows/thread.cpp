// Windows: threads by CreateThread, named where SetThreadDescription exists.
#include "platform/thread.hpp"

#include <windows.h>

#include <cstddef>
#include <string>

#include "os.hpp"
#include "platform/error.hpp"
#include "wide.hpp"

namespace platform::os {
namespace {

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Windows 10 1607 has it; older systems and Wine 8 may not, so it is looked up at run time.
SetThreadDescriptionFn set_thread_description() noexcept {
  static const SetThreadDescriptionFn fn = []() -> SetThreadDescriptionFn {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return nullptr;
    const FARPROC proc = ::GetProcAddress(kernel, "SetThreadDescription");
    if (proc == nullptr) return nullptr;
    // Through void(*)(), which converts to any function pointer type without a warning.
    return reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void (*)()>(proc));
  }();
  return fn;
}

DWORD WINAPI thread_main(void* start) noexcept {
  run_thread(start);
  return 0;
}

}  // namespace

void set_own_thread_name(const std::string& name) noexcept {
  const SetThreadDescriptionFn fn = set_thread_description();
  if (fn == nullptr) return;
  try {
    static_cast<void>(fn(::GetCurrentThread(), windows::to_wide(name).c_str()));
  } catch (...) {
  }
}

Status start_detached_thread(std::size_t stack_size, void* start) {
  // The size reserves address space; pages are committed as the stack grows into them.
  const HANDLE h = ::CreateThread(nullptr, stack_size, thread_main, start,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (h == nullptr) return std::unexpected(last_error());
  ::CloseHandle(h);
  return {};
}

}  // namespace platform::os

namespace platform::thread {

std::optional<std::uint64_t> current_id() noexcept {
  return ::GetCurrentThreadId();
}

}  // namespace platform::thread
