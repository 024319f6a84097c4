// The runner under load, in process: thousands of synthetic checks on many workers, each
// result reported exactly once and the tally adding up; and the program's five scenarios
// run many times over, all five at once in every round, in every report format.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "logging_tests/scenarios.hpp"
#include "platform/fs.hpp"
#include "recording_out.hpp"
#include "run/notice.hpp"
#include "run/run.hpp"
#include "runner/failure.hpp"
#include "temp_dir.hpp"

namespace {

using runner::ScenarioEntry;

int run(test_support::RecordingOut& out, test_support::RecordingOut& err,
        std::vector<std::string> args, std::span<const ScenarioEntry> entries) {
  runner::notice::reset_hint();
  args.insert(args.begin(), "prog");
  runner::Io io{.out = out,
                .err = err,
                .out_is_terminal = false,
                .env = [](std::string_view name) -> std::optional<std::string> {
                  if (name == "CORVANE_TEST_UNSTABLE") return "1";
                  return std::nullopt;
                },
                .wall_clock_ns = [] { return std::optional<std::uint64_t>(42); },
                .logical_processors = 4};
  return runner::run_with(args, entries, io);
}

// The text of member `key` of a one-line JSON record, unescaped, or nothing.
std::optional<std::string> member(std::string_view record, std::string_view key) {
  const std::string opening = "\"" + std::string(key) + "\": \"";
  const std::size_t at = record.find(opening);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  for (std::size_t i = at + opening.size(); i < record.size(); ++i) {
    const char c = record[i];
    if (c == '"') return out;
    if (c != '\\' || i + 1 == record.size()) {
      out += c;
      continue;
    }
    const char e = record[++i];
    out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
  }
  return std::nullopt;
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

// How often each line occurs in `text`.
std::map<std::string, int, std::less<>> line_counts(std::string_view text) {
  std::map<std::string, int, std::less<>> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    ++lines[std::string(text.substr(0, end))];
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// --- synthetic checks ----------------------------------------------------------------------

enum class Mode { passes, prints_and_passes, fails, prints_and_fails, throws_other, ignored };
constexpr int mode_count = 6;

void passes() {}
// Many small writes, so that checks running at once interleave in time but must not in their
// captures.
constexpr int pieces = 20;
void prints_and_passes() {
  for (int i = 0; i < pieces; ++i) std::cout << "out of a passing check\n";
}
void fails() {
  throw runner::Failure("stress failure");
}
void prints_and_fails() {
  for (int i = 0; i < pieces; ++i) {
    std::cout << "out of a failing check\n";
    std::clog << "err of a failing check\n";
  }
  throw runner::Failure("stress failure after output");
}
void throws_other() {
  throw std::runtime_error("not a check failure");
}

struct Synthetic {
  std::vector<std::string> names;
  std::vector<Mode> modes;
  std::vector<ScenarioEntry> entries;

  explicit Synthetic(int n) {
    names.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const auto mode = static_cast<Mode>(i % mode_count);
      // Zero-padded, so that the table is ascending by name.
      std::string name = std::to_string(10000 + i).substr(1);
      names.push_back("stress_" + name);
      modes.push_back(mode);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      void (*body)() = passes;
      switch (modes[i]) {
        case Mode::passes:
        case Mode::ignored:
          break;
        case Mode::prints_and_passes:
          body = prints_and_passes;
          break;
        case Mode::fails:
          body = fails;
          break;
        case Mode::prints_and_fails:
          body = prints_and_fails;
          break;
        case Mode::throws_other:
          body = throws_other;
          break;
      }
      entries.push_back({.name = names[i],
                         .ignored = modes[i] == Mode::ignored,
                         .kind = runner::Kind::integration,
                         .body = body});
    }
  }

  [[nodiscard]] std::size_t number_of(bool (*which)(Mode)) const {
    std::size_t n = 0;
    for (const Mode m : modes) {
      if (which(m)) ++n;
    }
    return n;
  }
};

bool is_pass(Mode m) {
  return m == Mode::passes || m == Mode::prints_and_passes;
}
bool is_fail(Mode m) {
  return m == Mode::fails || m == Mode::prints_and_fails || m == Mode::throws_other;
}
bool is_ignored(Mode m) {
  return m == Mode::ignored;
}

std::string_view json_event(Mode m) {
  return is_pass(m) ? "ok" : is_fail(m) ? "failed" : "ignored";
}

// What a check's captured output must be: its own prints, then (on failure) its own notice.
std::string expected_output_start(Mode m, std::string_view name) {
  const std::string notice = "\nthread '" + std::string(name) + "' (";
  switch (m) {
    case Mode::passes:
    case Mode::ignored:
      return "";
    case Mode::prints_and_passes: {
      std::string all;
      for (int i = 0; i < pieces; ++i) all += "out of a passing check\n";
      return all;
    }
    case Mode::prints_and_fails: {
      std::string all;
      for (int i = 0; i < pieces; ++i) all += "out of a failing check\nerr of a failing check\n";
      return all + notice;
    }
    case Mode::fails:
    case Mode::throws_other:
      return notice;
  }
  return "";
}

constexpr int synthetic_checks = 2000;
constexpr int workers = 16;

TEST(RunnerStress, EveryResultOfThousandsOfChecksIsReportedOnceWithItsOwnOutput) {
  const Synthetic s(synthetic_checks);
  test_support::RecordingOut out;
  test_support::RecordingOut err;
  const int status = run(out, err,
                         {"-Z", "unstable-options", "--format", "json", "--show-output",
                          "--test-threads", std::to_string(workers)},
                         s.entries);
  EXPECT_EQ(status, 101);
  EXPECT_EQ(err.text(), "");

  std::map<std::string, std::size_t, std::less<>> index;
  for (std::size_t i = 0; i < s.names.size(); ++i) index[s.names[i]] = i;
  std::vector<int> started(s.names.size(), 0);
  std::vector<int> results(s.names.size(), 0);
  std::size_t wrong = 0;
  std::size_t hints = 0;
  std::string first_problem;
  auto problem = [&](const std::string& what) {
    if (wrong++ == 0) first_problem = what;
  };
  ASSERT_GE(out.pieces.size(), 2U);
  EXPECT_EQ(out.pieces.front(), "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": " +
                                    std::to_string(synthetic_checks) + " }\n");
  for (std::size_t p = 1; p + 1 < out.pieces.size(); ++p) {
    const std::string& record = out.pieces[p];
    const auto name = member(record, "name");
    const auto event = member(record, "event");
    const auto it = name ? index.find(*name) : index.end();
    if (it == index.end() || !event) {
      problem("unexpected record " + record);
      continue;
    }
    const std::size_t i = it->second;
    if (*event == "started") {
      if (results[i] != 0) problem("started after its result: " + *name);
      ++started[i];
      continue;
    }
    ++results[i];
    if (started[i] != 1) problem("result before its start: " + *name);
    if (*event != json_event(s.modes[i])) problem("wrong outcome " + *event + ": " + *name);
    const std::string captured = member(record, "stdout").value_or("");
    const std::string start = expected_output_start(s.modes[i], *name);
    const bool own = is_fail(s.modes[i]) ? captured.starts_with(start) : captured == start;
    if (!own) {
      problem("output of " + *name + " is not its own: " + captured);
    }
    hints += count(captured, "note: set CORVANE_BACKTRACE=1 to show a backtrace\n");
  }
  for (std::size_t i = 0; i < s.names.size(); ++i) {
    if (started[i] != 1 || results[i] != 1) {
      problem(s.names[i] + " started " + std::to_string(started[i]) + " times, reported " +
              std::to_string(results[i]) + " times");
    }
  }
  EXPECT_EQ(first_problem, "");
  // The hint follows the first failure notice of a run, and no other.
  EXPECT_EQ(hints, 1U);
  const std::string end = out.pieces.back();
  EXPECT_EQ(end.substr(0, end.find(", \"exec_time\"")),
            "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": " +
                std::to_string(s.number_of(is_pass)) +
                ", \"failed\": " + std::to_string(s.number_of(is_fail)) + ", \"ignored\": " +
                std::to_string(s.number_of(is_ignored)) + ", \"measured\": 0, \"filtered_out\": 0");
  std::cout << "runner stress (json): " << synthetic_checks << " checks on " << workers
            << " workers, " << s.number_of(is_pass) << " passed, " << s.number_of(is_fail)
            << " failed, " << s.number_of(is_ignored) << " ignored, " << wrong
            << " results missing, repeated or not their own\n";
}

TEST(RunnerStress, TheRunLogAndThePrettyReportNameEveryCheckOnce) {
  const Synthetic s(synthetic_checks);
  test_support::TempDir tmp;
  const auto log = tmp.path() / "run.log";
  test_support::RecordingOut out;
  test_support::RecordingOut err;
  const int status =
      run(out, err,
          {"--test-threads", std::to_string(workers), "--logfile", platform::fs::to_utf8(log)},
          s.entries);
  EXPECT_EQ(status, 101);
  EXPECT_EQ(err.text(), "");
  const auto logged = platform::fs::read_file(log);
  ASSERT_TRUE(logged);
  const std::string report = out.text();
  const auto report_lines = line_counts(report);
  const auto log_lines = line_counts(*logged);
  auto lines_of = [](const std::map<std::string, int, std::less<>>& lines, const std::string& l) {
    const auto it = lines.find(l);
    return it == lines.end() ? 0 : it->second;
  };
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < s.names.size(); ++i) {
    const std::string& name = s.names[i];
    const Mode m = s.modes[i];
    const std::string word = is_pass(m) ? "ok" : is_fail(m) ? "failed" : "ignored";
    const std::string shown = is_pass(m) ? "ok" : is_fail(m) ? "FAILED" : "ignored";
    const bool once_in_log = lines_of(log_lines, word + " " + name) == 1;
    const bool once_in_report = lines_of(report_lines, "test " + name + " ... " + shown) == 1;
    // A failure also has its section and its place in the closing list.
    const bool sections =
        !is_fail(m) || (lines_of(report_lines, "---- " + name + " stdout ----") == 1 &&
                        lines_of(report_lines, "    " + name) == 1);
    if (!once_in_log || !once_in_report || !sections) {
      if (wrong++ < 5) ADD_FAILURE() << name << " not reported exactly once";
    }
  }
  EXPECT_EQ(count(*logged, "\n"), s.names.size());
  const std::string summary = "test result: FAILED. " + std::to_string(s.number_of(is_pass)) +
                              " passed; " + std::to_string(s.number_of(is_fail)) + " failed; " +
                              std::to_string(s.number_of(is_ignored)) +
                              " ignored; 0 measured; 0 filtered out; finished in ";
  EXPECT_EQ(count(report, summary), 1U) << report.substr(report.size() - 200);
  std::cout << "runner stress (pretty, run log): " << synthetic_checks << " checks on " << workers
            << " workers, " << wrong << " not reported exactly once\n";
  EXPECT_EQ(wrong, 0U);
}

// --- the program's scenarios ---------------------------------------------------------------

/// Points the temporary directory (the scratch root's parent) at `dir` while alive.
class TempDirOverride {
 public:
  explicit TempDirOverride(const std::filesystem::path& dir) {
    if (const char* old = std::getenv(name)) saved_ = old;
    set(dir.string().c_str());
  }
  ~TempDirOverride() {
    if (saved_) {
      set(saved_->c_str());
    } else {
#ifdef _WIN32
      _putenv_s(name, "");
#else
      unsetenv(name);
#endif
    }
  }
  TempDirOverride(const TempDirOverride&) = delete;
  TempDirOverride& operator=(const TempDirOverride&) = delete;

 private:
#ifdef _WIN32
  static constexpr const char* name = "TMP";
  static void set(const char* value) {
    _putenv_s(name, value);
  }
#else
  static constexpr const char* name = "TMPDIR";
  static void set(const char* value) {
    setenv(name, value, 1);
  }
#endif
  std::optional<std::string> saved_;
};

constexpr int scenario_rounds = 400;

TEST(ScenarioStress, TheFiveScenariosPassInEveryRoundAllFiveAtOnceInEveryFormat) {
  test_support::TempDir tmp;
  const TempDirOverride scratch(tmp.path());
  const auto& scenarios = logging_tests::scenarios;
  const std::vector<std::vector<std::string>> formats = {
      {},
      {"--format", "terse"},
      {"-Z", "unstable-options", "--format", "json"},
      {"-Z", "unstable-options", "--format", "junit"},
  };
  std::uint64_t runs = 0;
  std::uint64_t failed_rounds = 0;
  for (int round = 0; round < scenario_rounds; ++round) {
    const std::size_t f = static_cast<std::size_t>(round) % formats.size();
    std::vector<std::string> args = formats[f];
    args.insert(args.end(), {"--test-threads", "5"});
    test_support::RecordingOut out;
    test_support::RecordingOut err;
    const int status = run(out, err, args, scenarios);
    runs += scenarios.size();
    const std::string report = out.text();
    bool each_once = true;
    for (const auto& e : scenarios) {
      const std::string name(e.name);
      std::size_t n = 0;
      switch (f) {
        case 0:
          n = count(report, "test " + name + " ... ok\n");
          break;
        case 1:
          // Terse results are one "." each, without names.
          n = static_cast<std::size_t>(std::count(out.pieces.begin(), out.pieces.end(), ".")) ==
                      scenarios.size()
                  ? 1
                  : 0;
          break;
        case 2:
          n = count(report, "{ \"type\": \"test\", \"name\": \"" + name + "\", \"event\": \"ok\"");
          break;
        default:
          n = count(report, "<testcase classname=\"integration\" name=\"" + name + "\"");
          break;
      }
      each_once = each_once && n == 1;
    }
    const bool summary = f >= 2 || count(report, "test result: ok. 5 passed; 0 failed;") == 1;
    if (status != 0 || !err.text().empty() || !each_once || !summary) {
      if (failed_rounds++ < 3) {
        ADD_FAILURE() << "round " << round << " (status " << status << "):\n"
                      << report << err.text();
      }
    }
  }
  // What the last round left: the end states of all six folders.
  const auto root = std::filesystem::path("corvane_logging_tests");
  EXPECT_EQ(tmp.layout(root / "creates_file"), "hello from test\n");
  EXPECT_EQ(tmp.layout(root / "appends_lines"), "line one\nline two\n");
  EXPECT_EQ(tmp.layout(root / "mirror_on"), "console on\n");
  EXPECT_EQ(tmp.layout(root / "mirror_off"), "console off\n");
  EXPECT_EQ(tmp.layout(root / "rotation_triggers"), "trigger rotation\n 1:" + std::string(64, 'x'));
  EXPECT_EQ(tmp.layout(root / "max_files_limit"),
            "new entry after full archives\n 1:" + std::string(16, 'x') + " 2:archive-1");
  std::cout << "scenario stress: " << scenario_rounds << " rounds of the five at once, " << runs
            << " scenario runs, " << failed_rounds << " rounds with a failure\n";
  EXPECT_EQ(failed_rounds, 0U);
}

}  // namespace
