#include "platform/thread.hpp"

#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/console.hpp"
#include "platform/error.hpp"
#include "wide.hpp"

namespace platform::thread {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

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

void set_own_name(const std::string& name) noexcept {
  const SetThreadDescriptionFn fn = set_thread_description();
  if (fn == nullptr) return;
  try {
    static_cast<void>(fn(::GetCurrentThread(), windows::to_wide(name).c_str()));
  } catch (...) {
  }
}

void report_escape(const std::string& name) noexcept {
  try {
    static_cast<void>(console::write(
        console::Stream::err, "error: an exception escaped the body of thread '" + name + "'\n"));
  } catch (...) {
  }
}

// An exception leaving a thread's start function ends the whole process, so none may.
DWORD WINAPI thread_main(void* arg) noexcept {
  const std::unique_ptr<Start> start(static_cast<Start*>(arg));
  if (!start->name.empty()) set_own_name(start->name);
  try {
    start->body();
  } catch (...) {
    report_escape(start->name);
  }
  return 0;
}

}  // namespace

std::expected<void, std::error_code> spawn_detached(std::size_t stack_size, const std::string& name,
                                                    std::function<void()> body) {
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  // The size reserves address space; pages are committed as the stack grows into them.
  const HANDLE h = ::CreateThread(nullptr, stack_size, thread_main, start.get(),
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (h == nullptr) return std::unexpected(last_error());
  static_cast<void>(start.release());  // the thread owns it now
  ::CloseHandle(h);
  return {};
}

std::optional<std::uint64_t> current_id() noexcept {
  return ::GetCurrentThreadId();
}

}  // namespace platform::thread
