#pragma once
// Replays a recorded sequence of report events through a format, as the runner raises them.

#include <expected>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include "report/events.hpp"

namespace report_replay {

/// Any one report event.
using Event = std::variant<runner::report::ListingStarted, runner::report::EntryListed,
                           runner::report::ListingEnded, runner::report::RunStarted,
                           runner::report::CheckStarted, runner::report::CheckStillRunning,
                           runner::report::CheckResult, runner::report::RunEnded>;

/// Feeds `events` in order; the last run-end value (true without one), or the first error.
inline std::expected<bool, std::error_code> replay(runner::report::Formatter& f,
                                                   const std::vector<Event>& events) {
  bool succeeded = true;
  for (const Event& e : events) {
    const runner::report::Status s = std::visit(
        [&](const auto& ev) -> runner::report::Status {
          if constexpr (std::is_same_v<std::decay_t<decltype(ev)>, runner::report::RunEnded>) {
            const auto r = f.on(ev);
            if (!r) return std::unexpected(r.error());
            succeeded = *r;
            return {};
          } else {
            return f.on(ev);
          }
        },
        e);
    if (!s) return std::unexpected(s.error());
  }
  return succeeded;
}

}  // namespace report_replay
