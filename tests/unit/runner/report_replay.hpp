#pragma once
// Replays a recorded sequence of report events through a format, as the runner raises them.

#include <variant>
#include <vector>

#include "report/events.hpp"

namespace report_replay {

/// Any one report event.
using Event = std::variant<runner::report::ListingStarted, runner::report::EntryListed,
                           runner::report::ListingEnded, runner::report::RunStarted,
                           runner::report::CheckStarted, runner::report::CheckStillRunning,
                           runner::report::CheckResult, runner::report::RunEnded>;

/// Feeds `events` in order; the first hook's error stops it there.
inline runner::report::Status replay(runner::report::Formatter& f,
                                     const std::vector<Event>& events) {
  for (const Event& e : events) {
    const runner::report::Status s =
        std::visit([&](const auto& ev) -> runner::report::Status { return f.on(ev); }, e);
    if (!s) return s;
  }
  return {};
}

}  // namespace report_replay
