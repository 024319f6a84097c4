#pragma once
// What the pretty and terse formats share: the header, the results sections, the summary,
// the listing lines and the text helpers behind them.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/events.hpp"
#include "report/out.hpp"
#include "report/outcomes.hpp"
#include "runner/entry.hpp"

namespace runner::report {

/// The mode shown after a name ("expected failure", "compile fail", "compile"), or empty.
[[nodiscard]] std::string_view mode_of(const ScenarioEntry& entry) noexcept;

/// "test {name} ... ", with " - {mode}" before the dots when the entry has a mode.
[[nodiscard]] std::string name_part(const ScenarioEntry& entry);

/// The notice for a check still running a minute after it started, line feed included.
[[nodiscard]] std::string still_running_notice(const ScenarioEntry& entry);

/// "\nrunning {count} {noun}{seed note}\n".
[[nodiscard]] std::string run_header(const RunStarted& event);

/// "{name}: test\n", the listing line of an entry.
[[nodiscard]] std::string listing_line(const ScenarioEntry& entry);

/// "{n} test(s), {m} benchmark(s)\n", the count line that ends a pretty listing.
[[nodiscard]] std::string listing_count_line(std::uint64_t tests, std::uint64_t benchmarks);

/// Writes plain pieces, and coloured ones in colour only when the run colours.
class Painter {
 public:
  Painter(Out& out, bool color) noexcept : out_(out), color_(color) {}
  /// Writes `piece` uncoloured; returns the write's error.
  [[nodiscard]] Status plain(std::string_view piece) { return out_.write(piece); }
  /// Writes `piece` in `c` when colouring, else plainly; returns the write's error.
  [[nodiscard]] Status paint(Color c, std::string_view piece) {
    return color_ ? out_.write_colored(c, piece) : out_.write(piece);
  }

 private:
  Out& out_;
  bool color_;
};

/// A finished check kept for the run end: the entry and a copy of what it wrote.
struct RecordedResult {
  const ScenarioEntry* entry;
  std::string captured;
  std::optional<std::string> ignore_message;  ///< for an ignored check that has one
};

/// The lists of the run, each in arrival order, holding copies of the captured bytes.
/// Successes are kept only when their section will be written (`keep_successes`), since a
/// long run would otherwise hold every passed check for nothing.
class ResultLists {
 public:
  explicit ResultLists(bool keep_successes) noexcept : keep_successes_(keep_successes) {}

  /// Files `result` in its outcome's list; a runner-found failure gets "note: {message}"
  /// appended.
  void record(const CheckResult& result);

  [[nodiscard]] const std::vector<RecordedResult>& of(RunEndList list) const noexcept {
    return lists_[static_cast<std::size_t>(list)];
  }

 private:
  bool keep_successes_;
  std::array<std::vector<RecordedResult>, run_end_list_count> lists_;
};

/// Writes the results section of `list` under `heading`; stops at the first failed write.
[[nodiscard]] Status write_results_section(Out& out, std::string_view heading,
                                           const std::vector<RecordedResult>& list);

/// When a format writes the section of a list at run end.
enum class SectionWhen {
  output_shown,         ///< with --show-output
  run_failed,           ///< when a check failed, even with the list empty
  run_failed_and_kept,  ///< when a check failed and the list holds one
};
struct SectionRule {
  RunEndList list;
  SectionWhen when;
};

/// Writes the sections that `rules` call for, in their order, each under its list's heading;
/// stops at the first failed write.
[[nodiscard]] Status write_sections(Out& out, std::span<const SectionRule> rules,
                                    const ResultLists& lists, const Tally& tally, bool show_output);

/// Writes the summary line of the run; stops at the first failed write.
[[nodiscard]] Status write_summary(Painter& painter, const Tally& tally);

}  // namespace runner::report
