#pragma once
// How a check body ends abruptly: it throws a Failure, which the runner catches at the
// boundary of the check's worker thread and reports with its message and position.

#include <source_location>
#include <stdexcept>
#include <string>

namespace runner {

/// The failure of a check, thrown by the check at the failing call. When backtraces are
/// enabled, the backtrace of the throwing thread is taken here, at the failure point.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message,
                   std::source_location where = std::source_location::current());

  [[nodiscard]] const std::source_location& where() const noexcept { return where_; }
  [[nodiscard]] const std::string& backtrace() const noexcept { return backtrace_; }

 private:
  std::source_location where_;
  std::string backtrace_;
};

}  // namespace runner
