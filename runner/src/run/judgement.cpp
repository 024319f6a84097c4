#include "run/judgement.hpp"

#include <string_view>

namespace runner {
namespace {

using report::Outcome;

// What the body's end means for an entry that expects a failure.
Judgement against_expected_failure(const ExpectedFailure& expected, const Completion& c) {
  if (!c.failed) {
    return {Outcome::failed_with_message, "the check passed, but it is declared to fail"};
  }
  if (expected.mode == ExpectedFailure::Mode::expected_with_fragment &&
      c.message.find(expected.fragment) == std::string::npos) {
    return {Outcome::failed_with_message,
            "the check failed, but its message lacks the expected text\n  message: \"" + c.message +
                "\"\n  expected text: \"" + std::string(expected.fragment) + "\""};
  }
  return {Outcome::passed, std::nullopt};
}

}  // namespace

Judgement judge(const ScenarioEntry& entry, const Completion& end,
                const std::optional<report::TimeLimits>& limits) {
  Judgement j{end.failed ? Outcome::failed : Outcome::passed, std::nullopt};
  if (entry.expected_failure.mode != ExpectedFailure::Mode::none) {
    j = against_expected_failure(entry.expected_failure, end);
  }
  if (j.outcome == Outcome::passed && limits && limits->fail_on_critical &&
      limits->for_kind(entry.kind).reaches_critical(end.time)) {
    j.outcome = Outcome::failed_time_limit;
  }
  return j;
}

}  // namespace runner
