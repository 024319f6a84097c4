#include "runner/failure.hpp"

#include "platform/process.hpp"

namespace runner {

// Taken whether or not backtraces are shown: only here does the stack still hold the
// failing call, and a failure is rare enough to afford it.
Failure::Failure(const std::string& message, std::source_location where)
    : std::runtime_error(message), where_(where), frames_(platform::process::stack_frames()) {
  // The first is this constructor's own: the runner's, not the check's.
  if (!frames_.empty()) frames_.erase(frames_.begin());
}

}  // namespace runner
