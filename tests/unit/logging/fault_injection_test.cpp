// The logger against file services that fail one chosen operation (fault_harness.hpp). A
// worked example must make exactly the operations its table gives; every file set, worked or
// generated, must end as the rules of the file set predict, with operations that keep to what
// those rules allow.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/logging.hpp"
#include "fault_harness.hpp"
#include "log_examples.hpp"
#include "log_rules.hpp"
#include "temp_dir.hpp"

namespace {

using app::logging::LogConfig;
using fault_harness::Bench;
using fault_harness::Call;
using fault_harness::Case;
using fault_harness::DirState;
using fault_harness::Files;
using fault_harness::Observed;
using fault_harness::Op;
using fault_harness::show;
using fault_harness::Tally;
using test_support::active_file;

/// What is wrong with `calls` as the operations of a rotation of `before`, beyond the files
/// they leave (which the caller holds against the rules).
std::string rotation_problems(const DirState& before, std::uint64_t max_files,
                              std::span<const Call> calls) {
  std::string wrong;
  // Only queries, renames and deletions, of the names the rotation owns: the active file
  // and archives 1 to max_files + 1.
  std::uint64_t queries = 0;
  for (const Call& c : calls) {
    if (c.op == Op::exists) {
      ++queries;
    } else if (c.op != Op::rename_replacing && c.op != Op::remove_file) {
      wrong += "a rotation made " + show(std::span(&c, 1)) + "; ";
    }
    const std::size_t arrow = c.what.find("->");
    for (const std::string& name :
         {c.what.substr(0, arrow), arrow == std::string::npos ? "" : c.what.substr(arrow + 2)}) {
      const auto n = test_support::archive_number(name);
      if (!name.empty() && name != active_file && (!n || *n > max_files + 1)) {
        wrong += "a rotation touched " + name + "; ";
      }
    }
  }
  // One query per number from max_files - 1 down to 1 and one for the target of each source
  // found, then one each for the active file and the overflow; the directory is not listed.
  const std::uint64_t sources = max_files >= 2 ? max_files - 1 : 0;
  std::uint64_t found = 0;
  for (std::uint64_t n = 1; n <= sources; ++n) {
    if (before.present && before.files.contains(test_support::archive_file(n))) ++found;
  }
  if (queries != sources + found + 2) wrong += std::to_string(queries) + " existence queries; ";
  // Every target is emptied before a move into it; only the active file replaces archive 1,
  // when no archive is retained above it to move first (max_files 0 or 1).
  DirState state = before;
  if (fault_harness::replay(state, calls).replaced && max_files >= 2) {
    wrong += "a rename replaced a file; ";
  }
  return wrong;
}

/// What is wrong with `calls` as the operations of a write of `line` on `before`, beyond
/// the files they leave.
std::string write_problems(const DirState& before, const LogConfig& config, const std::string& line,
                           const std::string& dir_name, std::span<const Call> calls) {
  // Create the directory, query the active file and, when it is there, its size; rotate
  // when the size has reached max_bytes; then open, append the text and the line feed, and
  // close.
  const std::string active(active_file);
  const auto found = before.files.find(active);
  const bool present = before.present && found != before.files.end();
  std::vector<Call> head{{Op::create_directories, dir_name}, {Op::exists, active}};
  if (present) head.push_back({Op::file_size, active});
  const std::vector<Call> tail{
      {Op::open_append, active}, {Op::write_all, line}, {Op::write_all, "\n"}, {Op::close, ""}};
  if (calls.size() < head.size() + tail.size() ||
      !std::equal(head.begin(), head.end(), calls.begin()) ||
      !std::equal(tail.begin(), tail.end(), calls.end() - std::ssize(tail))) {
    return "not the operations of a write: " + show(head) + "... " + show(tail) + "; ";
  }
  const auto rotation = calls.subspan(head.size(), calls.size() - head.size() - tail.size());
  if (present && found->second.size() >= config.max_bytes) {
    return rotation_problems(before, config.max_files, rotation);
  }
  return rotation.empty() ? "" : "rotated below max_bytes; ";
}

/// What is wrong with `seen` as the run of a worked example that makes `calls` and ends as
/// `after`.
std::string example_problems(const Observed& seen, std::string_view calls,
                             std::string_view dir_name, const DirState& after) {
  std::string wrong;
  const auto expected = test_support::parse_calls(calls, dir_name);
  if (seen.calls != expected) wrong += "the example's operations are " + show(expected) + "; ";
  if (seen.after != after) wrong += "the example ends " + show(after) + "; ";
  return wrong;
}

std::optional<std::error_code> error_of(const std::expected<void, std::error_code>& r) {
  if (r) return std::nullopt;
  return r.error();
}

/// A rotation of `before` with `max_files`, held to the rules, and to `example` as well when
/// one is given.
Case rotate_case(std::uint64_t max_files, const Files& before, int missing_levels,
                 const test_support::RotateExample* example) {
  Case c;
  c.label =
      "max_files " + std::to_string(max_files) + ": " + show(DirState{missing_levels == 0, before});
  c.before = before;
  c.missing_levels = missing_levels;
  c.call = [max_files](const std::filesystem::path& dir) {
    return error_of(app::logging::rotate_logs(dir, max_files));
  };
  c.check_clean = [max_files, initial = c.initial(), example](const Observed& seen) {
    std::string wrong = rotation_problems(initial, max_files, seen.calls);
    const DirState predicted{initial.present, test_support::rotated(initial.files, max_files)};
    if (seen.after != predicted) wrong += "the rules predict " + show(predicted) + "; ";
    if (example != nullptr) {
      const DirState after{initial.present, test_support::layout_files(example->after)};
      wrong += example_problems(seen, example->calls, "", after);
    }
    return wrong;
  };
  return c;
}

/// A write of `line` to `before` with `config`, held to the rules, and to `example` as well
/// when one is given.
Case write_case(const LogConfig& config, std::string line, const Files& before, int missing_levels,
                const test_support::WriteExample* example, const Bench& bench) {
  Case c;
  c.label = "max_files " + std::to_string(config.max_files) + ", max_bytes " +
            std::to_string(config.max_bytes) + ", mirror " +
            (config.mirror_to_console ? "on" : "off") + ": " +
            show(DirState{missing_levels == 0, before}) + "+ \"" + line + "\"";
  c.before = before;
  c.missing_levels = missing_levels;
  c.line = line;
  c.mirror = config.mirror_to_console;
  c.call = [config, line](const std::filesystem::path& dir) -> std::optional<std::error_code> {
    const auto r = app::logging::write_log_line(dir, config, line);
    if (!r) return r.error();
    if (*r != dir / test_support::active_file) return std::make_error_code(std::errc::bad_address);
    return std::nullopt;
  };
  c.check_clean = [config, line, initial = c.initial(), example, &bench](const Observed& seen) {
    const std::string dir_name = bench.dir().filename().string();
    std::string wrong = write_problems(initial, config, line, dir_name, seen.calls);
    const DirState predicted{true, test_support::written(initial.files, config, line)};
    if (seen.after != predicted) wrong += "the rules predict " + show(predicted) + "; ";
    if (example != nullptr) {
      const DirState after{true, test_support::layout_files(example->after)};
      wrong += example_problems(seen, example->calls, dir_name, after);
    }
    return wrong;
  };
  return c;
}

// `active` then archives 1..n present by the bits of `mask`; archive i holds the i-th letter
// after A. Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on chains of `+`.
std::string layout_of(std::string_view active_token, unsigned mask, unsigned n) {
  std::string out(active_token);
  for (unsigned i = 1; i <= n; ++i) {
    if ((mask & (1U << (i - 1))) != 0) {
      out += ' ';
      out += std::to_string(i);
      out += ':';
      out += static_cast<char>('A' + i);
    }
  }
  return out;
}

// Every subset of the archives a rotation can reach (1 to max_files + 1) and of one beyond,
// which it must leave alone, up to `cap` archives.
unsigned archives_in_play(std::uint64_t max_files, unsigned cap) {
  return static_cast<unsigned>(std::min<std::uint64_t>(max_files + 2, cap));
}

TEST(FaultInjection, RotateLogsWorkedExamplesAndEveryFaultInThem) {
  test_support::TempDir tmp;
  Bench bench(tmp.path());
  Tally tally;
  for (const auto& example : test_support::rotate_examples) {
    const Case c = rotate_case(example.max_files, test_support::layout_files(example.before),
                               example.missing_levels, &example);
    SCOPED_TRACE(c.label);
    every_fault(bench, c, tally);
  }
  fault_harness::report("rotate_logs, worked examples", tally);
  EXPECT_EQ(tally.file_sets, std::size(test_support::rotate_examples));
  EXPECT_EQ(tally.violations, 0U);
}

TEST(FaultInjection, RotateLogsStopsAtEveryFaultWithTheStepsBeforeItDone) {
  test_support::TempDir tmp;
  Bench bench(tmp.path());
  Tally tally;
  std::vector<Case> cases;
  for (std::uint64_t max_files = 0; max_files <= 4; ++max_files) {
    const unsigned n = archives_in_play(max_files, 5);
    for (unsigned mask = 0; mask < 1U << n; ++mask) {
      for (const bool with_active : {true, false}) {
        const Files before = test_support::layout_files(layout_of(with_active ? "A" : "", mask, n));
        cases.push_back(rotate_case(max_files, before, 0, nullptr));
      }
    }
  }
  // A directory that is not there: every query answers absent, with or without a fault.
  for (std::uint64_t max_files = 0; max_files <= 3; ++max_files) {
    cases.push_back(rotate_case(max_files, {}, 1, nullptr));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    every_fault(bench, c, tally);
  }
  fault_harness::report("rotate_logs", tally);
  EXPECT_GT(tally.faults, 1000U);
  EXPECT_EQ(tally.violations, 0U);
}

TEST(FaultInjection, WriteLogLineWorkedExamplesAndEveryFaultInThem) {
  test_support::TempDir tmp;
  Bench bench(tmp.path());
  Tally tally;
  for (const auto& example : test_support::write_examples) {
    const Case c = write_case(example.config, std::string(example.line),
                              test_support::layout_files(example.before), example.missing_levels,
                              &example, bench);
    SCOPED_TRACE(example.name);
    every_fault(bench, c, tally);
  }
  fault_harness::report("write_log_line, worked examples", tally);
  EXPECT_EQ(tally.file_sets, std::size(test_support::write_examples));
  EXPECT_EQ(tally.violations, 0U);
}

TEST(FaultInjection, WriteLogLineStopsAtEveryFaultWithTheStepsBeforeItDone) {
  test_support::TempDir tmp;
  Bench bench(tmp.path());
  Tally tally;
  struct Active {
    std::string_view token;  // the active file in the layout, or nothing
    std::uint64_t max_bytes;
  };
  // No active file; "AAAA" (4 bytes) against thresholds below, at and above its size; an
  // empty active file with max_bytes 0.
  constexpr Active actives[] = {
      {"", 0}, {"AAAA", 5}, {"AAAA", 4}, {"AAAA", 3}, {"corvane.log:", 0}};
  const std::string line = "new line";
  std::vector<Case> cases;
  std::uint64_t index = 0;
  for (std::uint64_t max_files = 0; max_files <= 4; ++max_files) {
    const unsigned n = archives_in_play(max_files, 4);
    for (unsigned mask = 0; mask < 1U << n; ++mask) {
      for (const Active& a : actives) {
        const LogConfig config{max_files, a.max_bytes, ++index % 2 == 0};
        const Files before = test_support::layout_files(layout_of(a.token, mask, n));
        cases.push_back(write_case(config, line, before, 0, nullptr, bench));
      }
    }
  }
  // The log directory and two ancestors missing.
  for (const bool mirror : {false, true}) {
    cases.push_back(write_case({3, 0, mirror}, line, {}, 3, nullptr, bench));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    every_fault(bench, c, tally);
  }
  fault_harness::report("write_log_line", tally);
  EXPECT_GT(tally.faults, 1000U);
  EXPECT_EQ(tally.violations, 0U);
}

}  // namespace
