// POSIX: threads by pthreads, named as Linux and macOS allow, identified by the kernel's id.
#include "platform/thread.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <limits>
#include <string>

#include "os.hpp"
#include "rules/utf8_prefix.hpp"

namespace platform::os {
namespace {

void* thread_main(void* start) {
  run_thread(start);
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

void set_own_thread_name(const std::string& name) noexcept {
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

Status start_detached_thread(std::size_t stack_size, void* start) {
  pthread_attr_t attr;
  // The pthread functions return their error instead of setting errno.
  if (const int rc = ::pthread_attr_init(&attr); rc != 0) {
    return std::unexpected(std::error_code(rc, std::system_category()));
  }
  int rc = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc == 0) rc = ::pthread_attr_setstacksize(&attr, usable_stack_size(stack_size));
  pthread_t id;
  if (rc == 0) rc = ::pthread_create(&id, &attr, thread_main, start);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  return {};
}

}  // namespace platform::os

namespace platform::thread {

std::optional<std::uint64_t> current_id() noexcept {
#if defined(__linux__)
  // gettid() itself is only in glibc 2.30 and later.
  return static_cast<std::uint64_t>(::syscall(SYS_gettid));
#else
  return std::nullopt;
#endif
}

}  // namespace platform::thread
