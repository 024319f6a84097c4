#include "platform/process.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define PLATFORM_HAS_EXECINFO 1
#endif

#include "rules/c_arguments.hpp"

namespace platform::process {

std::vector<std::string> arguments(int argc, char** argv) {
  return detail::c_arguments(argc, argv);
}

std::optional<std::string> env(std::string_view name) {
  // No variable can have a name with a NUL, which would cut the C string short.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

#ifdef CPU_COUNT_S
// The processors the calling thread may run on, which a new thread inherits; nothing where the
// system will not say. The set must hold every processor the kernel knows of, or the call
// fails with EINVAL: grown until it does.
std::optional<std::size_t> processors_in_affinity() noexcept {
  for (std::size_t count = 1024; count <= (std::size_t{1} << 20); count *= 2) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (set == nullptr) return std::nullopt;
    const std::size_t size = CPU_ALLOC_SIZE(count);
    const int rc = ::sched_getaffinity(0, size, set);
    const int error = errno;
    const int in_set = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return in_set > 0 ? std::optional<std::size_t>(in_set) : std::nullopt;
    if (error != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}
#else
std::optional<std::size_t> processors_in_affinity() noexcept {
  return std::nullopt;
}
#endif

}  // namespace

std::size_t logical_processors() noexcept {
  if (const auto allowed = processors_in_affinity()) return *allowed;
  // The processors online: what sysconf(_SC_NPROCESSORS_ONLN) says, 0 when nothing does.
  return std::thread::hardware_concurrency();
}

std::optional<std::uint64_t> wall_clock_ns() noexcept {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return std::nullopt;
  // Unsigned arithmetic keeps the low 64 bits, as wanted.
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

std::expected<void, std::error_code> prepare_surroundings() noexcept {
  // The write then fails with EPIPE or EFBIG, which the program reports as it reports any
  // failed write.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // A standard descriptor that the parent left closed (`2>&-`) is the number the next open
  // returns: a run log or a scenario's log file would then receive what is meant for the
  // stream. The null device stands in, opened for reading alone: standard input reads as
  // empty, and a write to standard output or error fails as a write to a closed stream does.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, since those below it are open by now.
    if (::open("/dev/null", O_RDONLY) == -1) {
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
  }
  return {};
}

Frames stack_frames() {
  Frames out;
#ifdef PLATFORM_HAS_EXECINFO
  constexpr int max_frames = 128;
  void* frames[max_frames];
  const int count = ::backtrace(frames, max_frames);
  // The caller's frame is where this call returns to. Frames before it are this function's
  // own and, under a sanitizer, its interceptor of backtrace().
  const auto caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  int first = 1;
  for (int i = 0; i < count; ++i) {
    if (reinterpret_cast<std::uintptr_t>(frames[i]) == caller) {
      first = i;
      break;
    }
  }
  for (int i = first; i < count; ++i) out.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
#endif
  return out;
}

void exit_now(int status) noexcept {
  std::_Exit(status);
}

}  // namespace platform::process
