#include "report/console_sections.hpp"

#include <algorithm>

#include "report/text.hpp"
#include "text/utf8.hpp"

namespace runner::report {

namespace {

std::string counted(std::uint64_t n, std::string_view word) {
  std::string s = decimal(n);
  s += ' ';
  s += word;
  if (n != 1) s += 's';
  return s;
}

// "test {name}", how a line about one check begins.
std::string titled(const ScenarioEntry& entry) {
  std::string s = "test ";
  s += entry.name;
  return s;
}

std::string_view heading_of(RunEndList list) noexcept {
  switch (list) {
    case RunEndList::successes:
      return "successes";
    case RunEndList::failures:
      return "failures";
    case RunEndList::time_limit_failures:
      return "failures (time limit exceeded)";
    case RunEndList::ignored:
      break;  // kept for the terse format's lone ignore message; no format writes its section
  }
  return {};
}

bool wanted(SectionWhen when, const std::vector<RecordedResult>& list, const Tally& tally,
            bool show_output) noexcept {
  switch (when) {
    case SectionWhen::output_shown:
      return show_output;
    case SectionWhen::run_failed:
      return !tally.succeeded();
    case SectionWhen::run_failed_and_kept:
      return !tally.succeeded() && !list.empty();
  }
  return false;
}

}  // namespace

std::string_view mode_of(const ScenarioEntry& entry) noexcept {
  if (entry.ignored) return {};
  if (entry.expected_failure.mode != ExpectedFailure::Mode::none) return "expected failure";
  if (entry.compile_fail) return "compile fail";
  if (entry.build_only) return "compile";
  return {};
}

std::string name_part(const ScenarioEntry& entry) {
  std::string s = titled(entry);
  if (const auto mode = mode_of(entry); !mode.empty()) {
    s += " - ";
    s += mode;
  }
  s += " ... ";
  return s;
}

std::string still_running_notice(const ScenarioEntry& entry) {
  std::string s = titled(entry);
  s += " has been running for over 60 seconds\n";
  return s;
}

std::string run_header(const RunStarted& event) {
  std::string s = "\nrunning ";
  s += counted(event.test_count, "test");
  if (event.shuffle_seed) {
    s += " (shuffle seed: ";
    s += decimal(*event.shuffle_seed);
    s += ')';
  }
  s += '\n';
  return s;
}

std::string listing_line(const ScenarioEntry& entry) {
  std::string s(entry.name);
  s += ": ";
  s += listed_kind;
  s += '\n';
  return s;
}

std::string listing_count_line(std::uint64_t tests, std::uint64_t benchmarks) {
  std::string s = counted(tests, "test");
  s += ", ";
  s += counted(benchmarks, "benchmark");
  s += '\n';
  return s;
}

void ResultLists::record(const CheckResult& result) {
  const RunEndList list = outcome_row(result.outcome).list;
  if (list == RunEndList::successes && !keep_successes_) return;
  RecordedResult kept{result.entry, std::string(result.captured), std::nullopt};
  if (result.outcome == Outcome::failed_with_message) {
    kept.captured += "note: ";
    kept.captured += result.message.value_or(std::string_view{});
  }
  if (result.outcome == Outcome::ignored && result.message) {
    kept.ignore_message.emplace(*result.message);
  }
  lists_[static_cast<std::size_t>(list)].push_back(std::move(kept));
}

Status write_results_section(Out& out, std::string_view heading,
                             const std::vector<RecordedResult>& list) {
  std::string heading_line = "\n";
  heading_line += heading;
  heading_line += ":\n";
  if (auto s = out.write(heading_line); !s) return s;

  bool first_block = true;
  for (const auto& r : list) {
    if (r.captured.empty()) continue;
    if (first_block) {
      if (auto s = out.write("\n"); !s) return s;
      first_block = false;
    }
    std::string block = "---- ";
    block += r.entry->name;
    block += " stdout ----\n";
    std::string repaired;
    block += text::as_valid_utf8(r.captured, repaired);
    block += '\n';
    if (auto s = out.write(block); !s) return s;
  }

  if (auto s = out.write(heading_line); !s) return s;

  std::vector<std::string_view> names;
  names.reserve(list.size());
  for (const auto& r : list) names.push_back(r.entry->name);
  // string_view compares as unsigned bytes, which is the order wanted.
  std::sort(names.begin(), names.end());
  for (const auto name : names) {
    std::string line = "    ";
    line += name;
    line += '\n';
    if (auto s = out.write(line); !s) return s;
  }
  return {};
}

Status write_sections(Out& out, std::span<const SectionRule> rules, const ResultLists& lists,
                      const Tally& tally, bool show_output) {
  for (const SectionRule& rule : rules) {
    const auto& list = lists.of(rule.list);
    if (!wanted(rule.when, list, tally, show_output)) continue;
    if (auto s = write_results_section(out, heading_of(rule.list), list); !s) return s;
  }
  return {};
}

Status write_summary(Painter& painter, const Tally& tally) {
  if (auto s = painter.plain("\ntest result: "); !s) return s;
  const OutcomeRow& verdict = verdict_row(tally);
  if (auto s = painter.paint(verdict.color, verdict.pretty_word); !s) return s;

  std::string counts = ".";
  const char* separator = " ";
  for (const TallyCounter& c : run_end_counters()) {
    counts += separator;
    counts += decimal(tally.*c.field);
    counts += ' ';
    counts += c.summary_words;
    separator = "; ";
  }
  if (auto s = painter.plain(counts); !s) return s;

  std::string elapsed = "; finished in ";
  elapsed += fixed_seconds(tally.exec_time, 2);
  elapsed += 's';
  if (auto s = painter.plain(elapsed); !s) return s;
  return painter.plain("\n\n");
}

}  // namespace runner::report
