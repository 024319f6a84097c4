#pragma once
// The parsed options as one line of text: the format, then each field that differs from its
// default. Two option records are equal exactly when their summaries are, so the parser's
// tests compare summaries and its fuzz target compares records by them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "options/options.hpp"

namespace test_support {

/// `text` with a backslash before each backslash, space, "|" and "]", so that no value can
/// pass for the separators around it.
inline std::string summary_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == ' ' || c == '|' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

inline std::string summary_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += '|';
    out += summary_escaped(items[i]);
  }
  return out + "]";
}

inline std::string summary_pair(runner::report::ThresholdPair p) {
  return std::to_string(p.warn_ms) + "," + std::to_string(p.critical_ms);
}

/// "{format}" and " {field}" or " {field}={value}" for each field that is not its default,
/// in the order of RunnerOptions.
inline std::string options_summary(const runner::options::RunnerOptions& o) {
  using runner::options::ColorMode;
  using runner::options::IgnoredSelection;
  // One name per field: a field added to RunnerOptions stops this from compiling until the
  // summary shows it too.
  const auto& [list, filters, exact, skip, ignored_selection, exclude_expected_failures,
               force_run_in_process, run_checks, run_benchmarks, logfile, no_capture, test_threads,
               color, format, show_output, shuffle, shuffle_seed, time_limits, fail_fast] = o;
  std::string s(format->word);
  const auto add = [&s](bool present, const std::string& text) {
    if (present) s += " " + text;
  };
  add(list, "list");
  add(!filters.empty(), "filters=" + summary_list(filters));
  add(exact, "exact");
  add(!skip.empty(), "skip=" + summary_list(skip));
  add(ignored_selection == IgnoredSelection::include, "include_ignored");
  add(ignored_selection == IgnoredSelection::only, "only_ignored");
  add(exclude_expected_failures, "exclude_expected_failures");
  add(force_run_in_process, "force_run_in_process");
  add(!run_checks, "no_checks");
  add(run_benchmarks, "benchmarks");
  add(logfile.has_value(), "logfile=" + summary_escaped(logfile.value_or("")));
  add(no_capture, "no_capture");
  add(test_threads.has_value(), "threads=" + std::to_string(test_threads.value_or(0)));
  add(color == ColorMode::always, "color=always");
  add(color == ColorMode::never, "color=never");
  add(show_output, "show_output");
  add(shuffle, "shuffle");
  add(shuffle_seed.has_value(), "seed=" + std::to_string(shuffle_seed.value_or(0)));
  if (time_limits) {
    const auto& t = *time_limits;
    add(true, std::string(t.fail_on_critical ? "ensure_time(" : "report_time(") +
                  summary_pair(t.unit) + " " + summary_pair(t.integration) + " " +
                  summary_pair(t.doc_example) + ")");
  }
  add(fail_fast, "fail_fast");
  return s;
}

}  // namespace test_support
