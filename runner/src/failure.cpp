#include "runner/failure.hpp"

#include "platform/process.hpp"
#include "run/notice.hpp"

namespace runner {

Failure::Failure(const std::string& message, std::source_location where)
    : std::runtime_error(message), where_(where) {
  // Taken here, while the stack still holds the failing call.
  if (notice::backtraces_enabled()) backtrace_ = platform::process::backtrace();
}

}  // namespace runner
