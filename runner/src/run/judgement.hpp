#pragma once
// The outcome a finished check gets: how its body ended, weighed against what its entry
// expects and the time limits of the run. Nothing here knows of threads or of the report.

#include <optional>
#include <string>

#include "report/events.hpp"
#include "report/time_limits.hpp"
#include "run/workers.hpp"
#include "runner/entry.hpp"

namespace runner {

/// An outcome, with the runner's own message for failed_with_message.
struct Judgement {
  report::Outcome outcome;
  std::optional<std::string> message;
};

/// An entry that expects a failure passes by failing (with its fragment in the failure message,
/// when it names one) and otherwise fails with a message that says why. A check that passed
/// fails on the time limit when `limits` enforce the critical time of its kind and its time
/// reaches it; a check that failed anyway keeps its own reason.
[[nodiscard]] Judgement judge(const ScenarioEntry& entry, const Completion& end,
                              const std::optional<report::TimeLimits>& limits);

}  // namespace runner
