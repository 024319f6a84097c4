#include "platform/thread.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#if defined(__GLIBCXX__) && defined(__GLIBC__)
#include <cxxabi.h>
// A thread-exit unwind is let through by catching abi::__forced_unwind by reference and
// throwing it on; what the reference binds is no C++ object (its address is null), which the
// undefined-behaviour sanitizer would report.
#define PLATFORM_LETS_THREAD_EXIT_THROUGH __attribute__((no_sanitize("null")))
#else
#define PLATFORM_LETS_THREAD_EXIT_THROUGH
#endif

#include "platform/console.hpp"
#include "utf8_prefix.hpp"

namespace platform::thread {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void set_own_name(const std::string& name) noexcept {
#if defined(__linux__)
  // Linux keeps 15 bytes and a NUL, and refuses a longer name rather than cutting it.
  const std::string kept(detail::utf8_prefix(name, 15));
  static_cast<void>(::pthread_setname_np(::pthread_self(), kept.c_str()));
#elif defined(__APPLE__)
  static_cast<void>(::pthread_setname_np(name.c_str()));
#else
  static_cast<void>(name);
#endif
}

void report_escape(const std::string& name) noexcept {
  try {
    static_cast<void>(console::write(
        console::Stream::err, "error: an exception escaped the body of thread '" + name + "'\n"));
  } catch (...) {
  }
}

// An exception leaving a thread's start function ends the whole process, so none may.
PLATFORM_LETS_THREAD_EXIT_THROUGH void* thread_main(void* arg) {
  const std::unique_ptr<Start> start(static_cast<Start*>(arg));
  if (!start->name.empty()) set_own_name(start->name);
  try {
    start->body();
#if defined(__GLIBCXX__) && defined(__GLIBC__)
  } catch (abi::__forced_unwind&) {
    // pthread_exit and cancellation unwind by this exception; it must go on.
    throw;
#endif
  } catch (...) {
    report_escape(start->name);
  }
  return nullptr;
}

std::size_t round_up(std::size_t value, std::size_t step) noexcept {
  const std::size_t remainder = value % step;
  if (remainder == 0) return value;
  const std::size_t add = step - remainder;
  // Past the largest multiple the request cannot be met anyway; let pthread refuse it.
  if (value > std::numeric_limits<std::size_t>::max() - add) return value;
  return value + add;
}

std::size_t usable_stack_size(std::size_t requested) noexcept {
  const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t size = requested < minimum ? minimum : requested;
  return page > 0 ? round_up(size, static_cast<std::size_t>(page)) : size;
}

}  // namespace

std::expected<void, std::error_code> spawn_detached(std::size_t stack_size, const std::string& name,
                                                    std::function<void()> body) {
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  pthread_attr_t attr;
  // The pthread functions return their error instead of setting errno.
  if (const int rc = ::pthread_attr_init(&attr); rc != 0) {
    return std::unexpected(std::error_code(rc, std::system_category()));
  }
  int rc = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc == 0) rc = ::pthread_attr_setstacksize(&attr, usable_stack_size(stack_size));
  pthread_t id;
  if (rc == 0) rc = ::pthread_create(&id, &attr, thread_main, start.get());
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  static_cast<void>(start.release());  // the thread owns it now
  return {};
}

std::optional<std::uint64_t> current_id() noexcept {
#if defined(__linux__)
  // gettid() itself is only in glibc 2.30 and later.
  return static_cast<std::uint64_t>(::syscall(SYS_gettid));
#else
  return std::nullopt;
#endif
}

}  // namespace platform::thread
