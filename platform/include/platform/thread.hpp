#pragma once
// Threads with a chosen stack size and a name.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace platform::thread {

/// Starts `body` on a new detached thread with (at least) `stack_size` bytes of stack, named
/// `name` where the system keeps thread names. The caller learns of its end by its own means.
/// An exception that escapes `body` is reported on standard error and ends only the thread.
// The mingw-w64 build runs a thread_local object's destructor after emutls has freed the
// thread's thread_local storage, so nothing a body does may rely on one.
[[nodiscard]] std::expected<void, std::error_code> spawn_detached(std::size_t stack_size,
                                                                  const std::string& name,
                                                                  std::function<void()> body);

/// The operating-system identifier of the calling thread, when the system reports one.
[[nodiscard]] std::optional<std::uint64_t> current_id() noexcept;

}  // namespace platform::thread
