// Windows: threads by CreateThread, named where SetThreadDescription exists.
#include "platform/thread.hpp"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "module.hpp"
#include "os.hpp"
#include "platform/error.hpp"
#include "thread_ends.hpp"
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
  windows::note_thread_ending();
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
  // Wine makes a reservation beyond the address space one that overlaps what is mapped
  // already, other threads' stacks among it; asked first, the system refuses it, as Windows
  // refuses the thread.
  if (stack_size != 0) {
    void* const room = ::VirtualAlloc(nullptr, stack_size, MEM_RESERVE, PAGE_NOACCESS);
    if (room == nullptr) return std::unexpected(last_error());
    ::VirtualFree(room, 0, MEM_RELEASE);
  }
  // The size reserves address space; pages are committed as the stack grows into them.
  const HANDLE h = ::CreateThread(nullptr, stack_size, thread_main, start,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (h == nullptr) return std::unexpected(last_error());
  ::CloseHandle(h);
  return {};
}

}  // namespace platform::os

namespace platform::windows {
namespace {

// Handles of the threads that noted their ending; those that have ended are let go as others
// are added, so the list holds about as many as end at once.
class EndingThreads {
 public:
  static EndingThreads& shared() {
    // Never destroyed: the threads may note their ending while the process exits.
    static EndingThreads* const threads = [] {
      auto* made = new EndingThreads;
      // A run that returns from main ends through exit(), which runs this first.
      std::atexit(&wait_for_ending_threads);
      return made;
    }();
    return *threads;
  }

  void add_current() noexcept {
    HANDLE self = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                           &self, SYNCHRONIZE, FALSE, 0)) {
      return;
    }
    const std::lock_guard lock(mutex_);
    std::erase_if(handles_, [](HANDLE h) {
      if (::WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
      ::CloseHandle(h);
      return true;
    });
    try {
      handles_.push_back(self);
    } catch (...) {
      ::CloseHandle(self);
    }
  }

  void wait(DWORD milliseconds) noexcept {
    const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
    const std::lock_guard lock(mutex_);
    // WaitForMultipleObjects takes at most 64 handles at once.
    for (std::size_t first = 0; first < handles_.size(); first += MAXIMUM_WAIT_OBJECTS) {
      const ULONGLONG now = ::GetTickCount64();
      if (now >= deadline) return;
      const std::size_t count =
          std::min<std::size_t>(handles_.size() - first, MAXIMUM_WAIT_OBJECTS);
      static_cast<void>(::WaitForMultipleObjects(static_cast<DWORD>(count), handles_.data() + first,
                                                 TRUE, static_cast<DWORD>(deadline - now)));
    }
  }

 private:
  std::mutex mutex_;
  std::vector<HANDLE> handles_;
};

}  // namespace

void note_thread_ending() noexcept {
  EndingThreads::shared().add_current();
}

void wait_for_ending_threads() noexcept {
  EndingThreads::shared().wait(1000);
}

}  // namespace platform::windows

namespace platform::thread {

std::optional<std::uint64_t> current_id() noexcept {
  return ::GetCurrentThreadId();
}

}  // namespace platform::thread
