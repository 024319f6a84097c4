// POSIX: the step of os.hpp that holds a directory, over an advisory lock on its descriptor.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "os.hpp"
#include "platform/error.hpp"

namespace platform::os {
namespace {

// How often a hold that another process has is asked for again.
constexpr std::chrono::milliseconds hold_poll{10};

}  // namespace

Result<fs::Hold> hold_until_exit(const std::filesystem::path& dir,
                                 std::chrono::milliseconds patience) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // The descriptor stays open, and the lock with it, until the process ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fs::Hold::taken;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const std::error_code error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      ::close(fd);
      return fs::Hold::busy;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(hold_poll, deadline - now));
  }
}

}  // namespace platform::os
