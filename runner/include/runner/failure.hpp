#pragma once
// How a check body ends abruptly: it throws a Failure, which the runner catches at the
// boundary of the check's worker thread and reports with its message and position.

#include <cstdint>
#include <source_location>
#include <stdexcept>
#include <string>
#include <vector>

namespace runner {

/// The failure of a check, thrown by the check at the failing call. The stack of the throwing
/// thread is taken here, at the failure point, for the backtrace that may follow its notice.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message,
                   std::source_location where = std::source_location::current());

  [[nodiscard]] const std::source_location& where() const noexcept { return where_; }
  /// Return addresses of the throwing thread's stack, innermost first.
  [[nodiscard]] const std::vector<std::uintptr_t>& frames() const noexcept { return frames_; }

 private:
  std::source_location where_;
  std::vector<std::uintptr_t> frames_;
};

}  // namespace runner
