// Windows: threads by CreateThread, named where SetThreadDescription exists.
#include "platform/thread.hpp"

#include <windows.h>

#include <cstddef>
#include <string>

#include "module.hpp"
#include "os.hpp"
#include "platform/error.hpp"
#include "wide.hpp"

namespace platform::os {
namespace {

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Looked up at run time, so that the program starts on systems without it.
SetThreadDescriptionFn set_thread_description() noexcept {
  static const auto fn = windows::find_export<SetThreadDescriptionFn>(
      windows::thread_description_modules, "SetThreadDescription");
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
