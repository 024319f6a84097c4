#pragma once
// How each outcome shows in every report and what the run counts it as, and the counters
// of the run end: the tables every format and the run loop read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "report/events.hpp"
#include "report/out.hpp"

namespace runner::report {

/// The lists of the run end that keep results for the console sections.
enum class RunEndList { failures, successes, ignored, time_limit_failures };
inline constexpr std::size_t run_end_list_count =
    static_cast<std::size_t>(RunEndList::time_limit_failures) + 1;

/// When a JUnit testcase holds the check's captured output (when there is any).
enum class JunitOutput { never, with_show_output, always };

/// One outcome as every report shows it and as the run counts it.
struct OutcomeRow {
  Outcome outcome;
  std::string_view pretty_word;
  /// Between the pretty word and the result's message where the line shows the message;
  /// empty where it leaves the message out.
  std::string_view pretty_joint = {};
  /// The colour of the pretty word and of the terse mark.
  Color color;
  /// A character of the terse progress line, or for a failure the word of its own line.
  std::string_view terse_mark;
  std::string_view json_event;
  /// The JSON record's `reason`; empty: it has none.
  std::string_view json_reason = {};
  std::string_view log_word;
  /// JUnit writes no testcase for the result.
  bool junit_left_out = false;
  /// The `type` of the testcase's failure element; empty: it has none.
  std::string_view junit_failure_type = {};
  JunitOutput junit_output = JunitOutput::never;
  /// The result's message belongs to the outcome, so JSON, the run log and a JUnit failure
  /// element show it.
  bool carries_message = false;
  /// Counts as failed, and stops a fail-fast run.
  bool failure = false;
  /// The tally counter the result adds to.
  std::uint64_t Tally::*counter;
  /// The run-end list that keeps the result.
  RunEndList list;
};

/// The row of `outcome`.
[[nodiscard]] const OutcomeRow& outcome_row(Outcome outcome) noexcept;

/// The row whose words give the run's verdict: passed's when it succeeded, else failed's.
[[nodiscard]] const OutcomeRow& verdict_row(const Tally& tally) noexcept;

/// A counter of the run end, in the order the summary and the JSON run-end record give them.
struct TallyCounter {
  std::uint64_t Tally::*field;
  std::string_view json_key;
  std::string_view summary_words;  ///< what follows the count in the summary
};

/// The counters of the run end, in their order.
[[nodiscard]] std::span<const TallyCounter> run_end_counters() noexcept;

}  // namespace runner::report
