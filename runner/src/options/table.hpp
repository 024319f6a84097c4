#pragma once
// The option table: one row per option, in the order of the help output and of the
// duplicate check. The parser and the help output both read it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace runner::options {

enum class Arity : std::uint8_t { flag, single, repeatable };

/// Row index of each option; the enumerators follow the table order.
enum class OptionId : std::uint8_t {
  include_ignored,
  ignored,
  force_run_in_process,
  exclude_expected_failures,
  test,
  bench,
  list,
  fail_fast,
  help,
  logfile,
  no_capture,
  test_threads,
  skip,
  quiet,
  exact,
  color,
  format,
  show_output,
  unstable,
  report_time,
  ensure_time,
  shuffle,
  shuffle_seed,
  nocapture,
};

/// One option: empty `long_name` or a zero `short_name` means that form is absent. `help`
/// holds the help lines separated by line feeds (an empty line is two line feeds in a row).
struct OptionSpec {
  OptionId id;
  std::string_view long_name;
  char short_name;
  Arity arity;
  std::string_view value_name;
  std::string_view help;
  bool listed = true;
};

// clang-format off
inline constexpr std::array option_table{
    OptionSpec{OptionId::include_ignored, "include-ignored", 0, Arity::flag, "",
               "Run ignored and not ignored tests"},
    OptionSpec{OptionId::ignored, "ignored", 0, Arity::flag, "",
               "Run only ignored tests"},
    OptionSpec{OptionId::force_run_in_process, "force-run-in-process", 0, Arity::flag, "",
               "Run checks inside the runner's own process even when a failure aborts the "
               "program"},
    OptionSpec{OptionId::exclude_expected_failures, "exclude-expected-failures", 0, Arity::flag,
               "", "Exclude checks that are expected to fail"},
    OptionSpec{OptionId::test, "test", 0, Arity::flag, "",
               "Run tests and not benchmarks"},
    OptionSpec{OptionId::bench, "bench", 0, Arity::flag, "",
               "Run benchmarks instead of tests"},
    OptionSpec{OptionId::list, "list", 0, Arity::flag, "",
               "List all tests and benchmarks"},
    OptionSpec{OptionId::fail_fast, "fail-fast", 0, Arity::flag, "",
               "Don't start new tests after the first failure"},
    OptionSpec{OptionId::help, "help", 'h', Arity::flag, "",
               "Display this message"},
    OptionSpec{OptionId::logfile, "logfile", 0, Arity::single, "PATH",
               "Write logs to the specified file (deprecated)"},
    OptionSpec{OptionId::no_capture, "no-capture", 0, Arity::flag, "",
               "don't capture stdout/stderr of each task, allow printing directly"},
    OptionSpec{OptionId::test_threads, "test-threads", 0, Arity::single, "n_threads",
               "Number of threads used for running tests in parallel"},
    OptionSpec{OptionId::skip, "skip", 0, Arity::repeatable, "FILTER",
               "Skip tests whose names contain FILTER (this flag can be used multiple times)"},
    OptionSpec{OptionId::quiet, "quiet", 'q', Arity::flag, "",
               "Display one character per test instead of one line. Alias to --format=terse"},
    OptionSpec{OptionId::exact, "exact", 0, Arity::flag, "",
               "Exactly match filters rather than by substring"},
    OptionSpec{OptionId::color, "color", 0, Arity::single, "auto|always|never",
               "Configure coloring of output:\n"
               "auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
               "always = always colorize output;\n"
               "never  = never colorize output;"},
    OptionSpec{OptionId::format, "format", 0, Arity::single, "pretty|terse|json|junit",
               "Configure formatting of output:\n"
               "pretty = Print verbose output;\n"
               "terse  = Display one character per test;\n"
               "json   = Output a json document;\n"
               "junit  = Output a JUnit document"},
    OptionSpec{OptionId::show_output, "show-output", 0, Arity::flag, "",
               "Show captured stdout of successful tests"},
    OptionSpec{OptionId::unstable, "", 'Z', Arity::single, "unstable-options",
               "Enable experimental options:\n"
               "unstable-options = Allow use of experimental features"},
    OptionSpec{OptionId::report_time, "report-time", 0, Arity::flag, "",
               "Show execution time of each test.\n"
               "\n"
               "Threshold values for colorized output can be configured via\n"
               "`CORVANE_TEST_TIME_UNIT`, `CORVANE_TEST_TIME_INTEGRATION` and\n"
               "`CORVANE_TEST_TIME_DOC_EXAMPLE` environment variables.\n"
               "\n"
               "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
               "Durations must be specified in milliseconds, e.g. `500,2000` means that the "
               "warn time\n"
               "is 0.5 seconds, and the critical time is 2 seconds.\n"
               "\n"
               "Not available for --format=terse"},
    OptionSpec{OptionId::ensure_time, "ensure-time", 0, Arity::flag, "",
               "Treat excess of the test execution time limit as error.\n"
               "\n"
               "Threshold values for this option can be configured via\n"
               "`CORVANE_TEST_TIME_UNIT`, `CORVANE_TEST_TIME_INTEGRATION` and\n"
               "`CORVANE_TEST_TIME_DOC_EXAMPLE` environment variables.\n"
               "\n"
               "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
               "\n"
               "`CRITICAL_TIME` here means the limit that should not be exceeded by test."},
    OptionSpec{OptionId::shuffle, "shuffle", 0, Arity::flag, "",
               "Run tests in random order"},
    OptionSpec{OptionId::shuffle_seed, "shuffle-seed", 0, Arity::single, "SEED",
               "Run tests in random order; seed the random number generator with SEED"},
    // The older name of --no-capture: accepted, never listed.
    OptionSpec{OptionId::nocapture, "nocapture", 0, Arity::flag, "",
               "Deprecated, use `--no-capture`", false},
};
// clang-format on

inline constexpr std::size_t option_count = option_table.size();

/// The row of `id`.
[[nodiscard]] constexpr const OptionSpec& spec_of(OptionId id) noexcept {
  return option_table[static_cast<std::size_t>(id)];
}

static_assert([] {
  for (std::size_t i = 0; i < option_count; ++i) {
    if (static_cast<std::size_t>(option_table[i].id) != i) return false;
  }
  return true;
}());

}  // namespace runner::options
