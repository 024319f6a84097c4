#include "report/console_sections.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

#include "report/text.hpp"
#include "text/utf8.hpp"

namespace runner::report {

namespace {

constexpr std::int64_t nanoseconds_per_millisecond = 1'000'000;

std::string counted(std::uint64_t n, std::string_view word) {
  std::string s = decimal(n);
  s += ' ';
  s += word;
  if (n != 1) s += 's';
  return s;
}

}  // namespace

std::string fixed_seconds(std::chrono::nanoseconds time, int decimals) {
  // Nanoseconds are the finest unit there is; more decimals would only show zeros.
  const int precision = std::clamp(decimals, 0, 9);
  const auto ns = std::max(time.count(), std::chrono::nanoseconds::rep{0});
  const double seconds = static_cast<double>(ns) / 1e9;
  // The largest duration is about 9.2e9 s: 10 digits, the point and at most 9 decimals.
  std::array<char, 32> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds,
                                       std::chars_format::fixed, precision);
  (void)ec;  // the buffer holds the longest text
  return {buffer.data(), end};
}

std::string time_suffix(std::chrono::nanoseconds time) {
  std::string s = " <";
  s += fixed_seconds(time, 3);
  s += "s>";
  return s;
}

bool reaches(std::chrono::nanoseconds time, std::uint64_t threshold_ms) noexcept {
  if (time.count() < 0) return threshold_ms == 0;
  // Whole milliseconds, rounded down, decide it exactly: t >= ms * 10^6 exactly when
  // floor(t / 10^6) >= ms, and no product can overflow.
  const auto whole_ms = static_cast<std::uint64_t>(time.count() / nanoseconds_per_millisecond);
  return whole_ms >= threshold_ms;
}

std::string_view mode_of(const ScenarioEntry& entry) noexcept {
  if (entry.ignored) return {};
  if (entry.expected_failure.mode != ExpectedFailure::Mode::none) return "expected failure";
  if (entry.compile_fail) return "compile fail";
  if (entry.build_only) return "compile";
  return {};
}

std::string name_part(const ScenarioEntry& entry) {
  std::string s = "test ";
  s += entry.name;
  if (const auto mode = mode_of(entry); !mode.empty()) {
    s += " - ";
    s += mode;
  }
  s += " ... ";
  return s;
}

std::string still_running_notice(const ScenarioEntry& entry) {
  std::string s = "test ";
  s += entry.name;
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
    block += text::to_valid_utf8(r.captured);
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

Status write_summary(Painter& painter, const Tally& tally) {
  if (auto s = painter.plain("\ntest result: "); !s) return s;
  const bool ok = tally.succeeded();
  if (auto s = painter.paint(ok ? Color::green : Color::red, ok ? "ok" : "FAILED"); !s) return s;

  std::string counts = ". ";
  counts += decimal(tally.passed);
  counts += " passed; ";
  counts += decimal(tally.failed);
  counts += " failed; ";
  counts += decimal(tally.ignored);
  counts += " ignored; ";
  counts += decimal(tally.measured);
  counts += " measured; ";
  counts += decimal(tally.filtered_out);
  counts += " filtered out";
  if (auto s = painter.plain(counts); !s) return s;

  std::string elapsed = "; finished in ";
  elapsed += fixed_seconds(tally.exec_time, 2);
  elapsed += 's';
  if (auto s = painter.plain(elapsed); !s) return s;
  return painter.plain("\n\n");
}

}  // namespace runner::report
