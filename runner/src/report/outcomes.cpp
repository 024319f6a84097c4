#include "report/outcomes.hpp"

#include <array>
#include <cstddef>

namespace runner::report {
namespace {

constexpr std::array<OutcomeRow, 5> rows = {{
    {.outcome = Outcome::passed,
     .pretty_word = "ok",
     .color = Color::green,
     .terse_mark = ".",
     .json_event = "ok",
     .log_word = "ok",
     .junit_output = JunitOutput::with_show_output,
     .counter = &Tally::passed,
     .list = RunEndList::successes},
    {.outcome = Outcome::failed,
     .pretty_word = "FAILED",
     .color = Color::red,
     .terse_mark = "FAILED",
     .json_event = "failed",
     .log_word = "failed",
     .junit_failure_type = "assert",
     .junit_output = JunitOutput::always,
     .failure = true,
     .counter = &Tally::failed,
     .list = RunEndList::failures},
    // The line says only FAILED; the message follows the captured output in the section.
    {.outcome = Outcome::failed_with_message,
     .pretty_word = "FAILED",
     .color = Color::red,
     .terse_mark = "FAILED",
     .json_event = "failed",
     .log_word = "failed",
     .junit_failure_type = "assert",
     .junit_output = JunitOutput::always,
     .carries_message = true,
     .failure = true,
     .counter = &Tally::failed,
     .list = RunEndList::failures},
    {.outcome = Outcome::ignored,
     .pretty_word = "ignored",
     .pretty_joint = ", ",
     .color = Color::yellow,
     .terse_mark = "i",
     .json_event = "ignored",
     .log_word = "ignored",
     .junit_left_out = true,
     .carries_message = true,
     .counter = &Tally::ignored,
     .list = RunEndList::ignored},
    {.outcome = Outcome::failed_time_limit,
     .pretty_word = "FAILED (time limit exceeded)",
     .color = Color::red,
     .terse_mark = "FAILED",
     .json_event = "failed",
     .json_reason = "time limit exceeded",
     .log_word = "failed (time limit exceeded)",
     .junit_failure_type = "timeout",
     .failure = true,
     .counter = &Tally::failed,
     .list = RunEndList::time_limit_failures},
}};

constexpr bool rows_in_outcome_order() {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (static_cast<std::size_t>(rows[i].outcome) != i) return false;
  }
  return true;
}
static_assert(rows_in_outcome_order(), "outcome_row indexes the rows by outcome");

constexpr TallyCounter counters[] = {
    {&Tally::passed, "passed", "passed"},
    {&Tally::failed, "failed", "failed"},
    {&Tally::ignored, "ignored", "ignored"},
    {&Tally::measured, "measured", "measured"},
    {&Tally::filtered_out, "filtered_out", "filtered out"},
};

}  // namespace

const OutcomeRow& outcome_row(Outcome outcome) noexcept {
  return rows[static_cast<std::size_t>(outcome)];
}

const OutcomeRow& verdict_row(const Tally& tally) noexcept {
  return outcome_row(tally.succeeded() ? Outcome::passed : Outcome::failed);
}

std::span<const TallyCounter> run_end_counters() noexcept {
  return counters;
}

}  // namespace runner::report
