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
#include "posix/descriptors.hpp"

namespace platform::os {
namespace {

// How often a hold that another process has is asked for again.
constexpr std::chrono::milliseconds hold_poll{10};

}  // namespace

Result<fs::Hold> hold_until_exit(const std::filesystem::path& dir,
                                 std::chrono::milliseconds patience) {
  posix::Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return std::unexpected(last_error());
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) == 0) {
      // The descriptor stays open, and the lock with it, until the process ends.
      static_cast<void>(folder.release());
      return fs::Hold::taken;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(last_error());
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return fs::Hold::busy;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(hold_poll, deadline - now));
  }
}

}  // namespace platform::os
