#pragma once
// A thread that dies of a fatal signal (or, on Windows, of an exception nobody catches) is
// stopped where it is, and what it left is handed to a thread that can still act, so that the
// rest of the process goes on. What the dead thread held (a lock, half-changed memory) stays
// held: the process is given a bounded time to finish after it, and then ends with the last
// resort's status.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/process.hpp"

namespace platform::crash {

/// The status the last resort ends the process with.
inline constexpr int last_resort_status = 101;

/// What a thread's crash left, as its guard recorded it.
struct Report {
  std::string_view cause;    ///< the signal's name ("SIGSEGV"), or the exception's
  std::string_view meaning;  ///< what it means ("invalid memory reference", "stack overflow")
  std::optional<std::uintptr_t> address;   ///< the address it names, where it names one
  std::optional<std::uint64_t> thread_id;  ///< the crashed thread's, as thread::current_id()
  process::Frames frames;                  ///< innermost first, from the instruction that crashed
};

/// Called on a thread of this layer's own, outside any signal handler, once per crash.
using Settle = void (*)(void* context, const Report& report);

/// Whether crashes are caught in this build: not where a sanitizer owns the fatal signals.
[[nodiscard]] bool available() noexcept;

/// Catches crashes from now on, for the whole process; later calls do nothing. A crash on a
/// thread without a guard, a second crash of a guarded thread, or a crash whose settling and
/// report (settled()) take longer than `bound`, ends the process with last_resort_status after
/// a notice on standard error. Fails when what it needs (a pipe, its threads) cannot be made;
/// crashes are then not caught.
[[nodiscard]] std::expected<void, std::error_code> enable(std::chrono::milliseconds bound);

/// While alive, a crash of the constructing thread is recorded in space taken here (its own
/// signal stack included, so that a stack overflow can be caught), the thread is stopped for
/// good, and `settle(context, report)` is called. `name` (kept up to 63 bytes) names the
/// thread in the last resort's notice. Where that space cannot be had, or crashes are not
/// caught, the guard is inactive and a crash ends the process as it would without it.
class Guard {
 public:
  Guard(std::string_view name, Settle settle, void* context) noexcept;
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  void* slot_ = nullptr;
};

/// Says that a crash handed to a Settle callback has been reported; the time bound of the
/// crashes still open starts again.
void settled() noexcept;

/// After a crash: the process must end within the bound from now, or the last resort ends it.
void bound_the_end() noexcept;

}  // namespace platform::crash
