#pragma once
// The lines of the run log file, which the run loop writes beside the report.

#include <string>

#include "report/events.hpp"
#include "runner/entry.hpp"

namespace runner::report {

/// "{word} {name}" for a result, the outcome's message after its word where the outcome
/// carries one (as "{word}: {message}"), then the time suffix when the result has a time,
/// then a line feed.
[[nodiscard]] std::string run_log_line(const CheckResult& result);

/// "{kind} {name}\n" for a listed entry.
[[nodiscard]] std::string listing_log_line(const ScenarioEntry& entry);

}  // namespace runner::report
