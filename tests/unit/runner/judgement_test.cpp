// The outcome a finished check gets from how its body ended, what its entry expects and the
// time limits of the run.

#include "run/judgement.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace std::chrono_literals;
using runner::ExpectedFailure;
using runner::Kind;
using runner::report::Outcome;
using Mode = ExpectedFailure::Mode;

constexpr std::string_view passed_but_declared = "the check passed, but it is declared to fail";
const std::string lacks_fragment =
    "the check failed, but its message lacks the expected text\n"
    "  message: \"disk full\"\n"
    "  expected text: \"permission\"";

// The limits of a run: none, shown only (--report-time), or enforced (--ensure-time), with the
// unit kind's critical time at 100 ms and the integration kind's at 1000 ms.
enum class Limits { none, shown, enforced };

std::optional<runner::report::TimeLimits> limits_of(Limits l) {
  if (l == Limits::none) return std::nullopt;
  // Limits that are only shown are the default ones, which fail nothing.
  runner::report::TimeLimits t;
  if (l == Limits::enforced) t.fail_on_critical = true;
  return t;
}

// A body that passed, or one that failed with this message.
constexpr std::optional<std::string_view> passes = std::nullopt;
constexpr std::optional<std::string_view> fails_with_fragment = "permission denied";
constexpr std::optional<std::string_view> fails_without_it = "disk full";

struct JudgementCase {
  std::string_view row;
  Mode expected;  // with expected_with_fragment, the fragment is "permission"
  std::optional<std::string_view> failure;
  std::chrono::nanoseconds time;
  Limits limits;
  Kind kind;
  Outcome outcome;
  std::optional<std::string> message;
};

// clang-format off
const JudgementCase cases[] = {
    {"passed", Mode::none, passes, 5ms, Limits::none, Kind::unit, Outcome::passed, {}},
    {"failed", Mode::none, fails_without_it, 5ms, Limits::none, Kind::unit, Outcome::failed, {}},
    {"failed as expected", Mode::expected, fails_without_it, 5ms, Limits::none, Kind::unit,
     Outcome::passed, {}},
    {"passed but declared to fail", Mode::expected, passes, 5ms, Limits::none, Kind::unit,
     Outcome::failed_with_message, std::string(passed_but_declared)},
    {"failed with the fragment", Mode::expected_with_fragment, fails_with_fragment, 5ms,
     Limits::none, Kind::unit, Outcome::passed, {}},
    {"failed without the fragment", Mode::expected_with_fragment, fails_without_it, 5ms,
     Limits::none, Kind::unit, Outcome::failed_with_message, lacks_fragment},
    {"passed though a fragment is expected", Mode::expected_with_fragment, passes, 5ms,
     Limits::none, Kind::unit, Outcome::failed_with_message, std::string(passed_but_declared)},
    {"at the critical time, enforced", Mode::none, passes, 100ms, Limits::enforced, Kind::unit,
     Outcome::failed_time_limit, {}},
    {"a nanosecond short of it", Mode::none, passes, 100ms - 1ns, Limits::enforced, Kind::unit,
     Outcome::passed, {}},
    {"at the critical time, only shown", Mode::none, passes, 100ms, Limits::shown, Kind::unit,
     Outcome::passed, {}},
    {"the critical time of its own kind", Mode::none, passes, 100ms, Limits::enforced,
     Kind::integration, Outcome::passed, {}},
    {"an unclassified check's critical time", Mode::none, passes, 120s, Limits::enforced,
     Kind::unclassified, Outcome::failed_time_limit, {}},
    {"a nanosecond short of an unclassified check's", Mode::none, passes, 120s - 1ns,
     Limits::enforced, Kind::unclassified, Outcome::passed, {}},
    {"failed and slow keeps its own reason", Mode::none, fails_without_it, 2s, Limits::enforced,
     Kind::unit, Outcome::failed, {}},
    {"failed as expected but slow", Mode::expected, fails_without_it, 2s, Limits::enforced,
     Kind::unit, Outcome::failed_time_limit, {}},
    {"passed but declared to fail, and slow", Mode::expected, passes, 2s, Limits::enforced,
     Kind::unit, Outcome::failed_with_message, std::string(passed_but_declared)},
};
// clang-format on

TEST(Judge, WeighsTheEndOfTheBodyAgainstTheEntryAndTheLimits) {
  for (const JudgementCase& c : cases) {
    SCOPED_TRACE(c.row);
    runner::ScenarioEntry entry{.name = "check", .kind = c.kind};
    entry.expected_failure.mode = c.expected;
    if (c.expected == Mode::expected_with_fragment) entry.expected_failure.fragment = "permission";
    runner::Completion end;
    end.failed = c.failure.has_value();
    end.message = std::string(c.failure.value_or(""));
    end.time = c.time;
    const runner::Judgement j = runner::judge(entry, end, limits_of(c.limits));
    EXPECT_EQ(j.outcome, c.outcome);
    EXPECT_EQ(j.message, c.message);
  }
}

}  // namespace
