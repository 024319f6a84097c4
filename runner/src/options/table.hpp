#pragma once
// The option table: one row per option, in the order of the help output and of the
// duplicate check. The parser, the experimental gate and the help output all read it; what a
// row holds is option_row.hpp's.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "options/option_row.hpp"
#include "options/options.hpp"
#include "options/settings.hpp"
#include "report/formats.hpp"

namespace runner::options {

/// The word that -Z takes to unlock the experimental options.
inline constexpr std::string_view unstable_options = "unstable-options";

inline constexpr std::array color_choices{
    Choice{"auto", std::to_underlying(ColorMode::automatic)},
    Choice{"always", std::to_underlying(ColorMode::always)},
    Choice{"never", std::to_underlying(ColorMode::never)},
};

// The words of --format are the format table's, a choice's value the row's position.
inline constexpr auto format_choices = [] {
  std::array<Choice, report::format_table.size()> choices{};
  for (std::size_t i = 0; i < choices.size(); ++i) {
    choices[i] = {report::format_table[i].word, i, report::format_table[i].experimental};
  }
  return choices;
}();

// "pretty, terse, json or junit".
inline constexpr auto format_choices_phrase = [] {
  JoinedText<256> phrase;
  for (std::size_t i = 0; i < report::format_table.size(); ++i) {
    if (i != 0) phrase.append(i + 1 == report::format_table.size() ? " or " : ", ");
    phrase.append(report::format_table[i].word);
  }
  return phrase;
}();

// A line per format, "{word} = {help}", with ";" after all but the last.
inline constexpr auto format_help = [] {
  JoinedText<512> help{"Configure formatting of output:"};
  for (std::size_t i = 0; i < report::format_table.size(); ++i) {
    help.append("\n");
    help.append(report::format_table[i].word);
    help.append(" = ");
    help.append(report::format_table[i].help);
    if (i + 1 < report::format_table.size()) help.append(";");
  }
  return help;
}();

/// Puts the format chosen by --format into the options.
inline void store_format(RunnerOptions& options, const CheckedValue& value) {
  options.format = &report::format_table[value.number];
}

// clang-format off
inline constexpr JoinedText<256> time_settings_lines{
    "`", time_unit_setting, "`, `", time_integration_setting, "` and\n"
    "`", time_doc_example_setting, "` environment variables.\n"
    "\n"
    "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"};
// clang-format on

inline constexpr JoinedText<512> report_time_help{
    "Show execution time of each test.\n"
    "\n"
    "Threshold values for colorized output can be configured via\n",
    time_settings_lines,
    "Durations must be specified in milliseconds, e.g. `500,2000` means that the warn time\n"
    "is 0.5 seconds, and the critical time is 2 seconds.\n"
    "\n"
    "Not available for --format=terse"};

inline constexpr JoinedText<512> ensure_time_help{
    "Treat excess of the test execution time limit as error.\n"
    "\n"
    "Threshold values for this option can be configured via\n",
    time_settings_lines,
    "\n"
    "`CRITICAL_TIME` here means the limit that should not be exceeded by test."};

// clang-format off
inline constexpr std::array option_table{
    OptionSpec{.long_name = "include-ignored",
               .help = "Run ignored and not ignored tests"},
    OptionSpec{.long_name = "ignored",
               .help = "Run only ignored tests"},
    OptionSpec{.long_name = "force-run-in-process",
               .gate = Gate::up_front, .store = store_into<&RunnerOptions::force_run_in_process>,
               .help = "Run checks inside the runner's own process even when a failure aborts "
                       "the program"},
    OptionSpec{.long_name = "exclude-expected-failures",
               .gate = Gate::up_front,
               .store = store_into<&RunnerOptions::exclude_expected_failures>,
               .help = "Exclude checks that are expected to fail"},
    OptionSpec{.long_name = "test",
               .help = "Run tests and not benchmarks"},
    OptionSpec{.long_name = "bench",
               .store = store_into<&RunnerOptions::run_benchmarks>,
               .help = "Run benchmarks instead of tests"},
    OptionSpec{.long_name = "list",
               .store = store_into<&RunnerOptions::list>,
               .help = "List all tests and benchmarks"},
    OptionSpec{.long_name = "fail-fast",
               .gate = Gate::up_front, .store = store_into<&RunnerOptions::fail_fast>,
               .help = "Don't start new tests after the first failure"},
    OptionSpec{.long_name = "help", .short_name = 'h',
               .help = "Display this message"},
    OptionSpec{.long_name = "logfile",
               .arity = Arity::single, .check = ValueCheck::text, .value_name = "PATH",
               .store = store_into<&RunnerOptions::logfile>,
               .help = "Write logs to the specified file (deprecated)"},
    OptionSpec{.long_name = "no-capture",
               .help = "don't capture stdout/stderr of each task, allow printing directly"},
    OptionSpec{.long_name = "test-threads",
               .arity = Arity::single, .check = ValueCheck::nonzero_word, .value_name = "n_threads",
               .store = store_into<&RunnerOptions::test_threads>,
               .help = "Number of threads used for running tests in parallel"},
    OptionSpec{.long_name = "skip",
               .arity = Arity::repeatable, .check = ValueCheck::text, .value_name = "FILTER",
               .store = store_into<&RunnerOptions::skip>,
               .help = "Skip tests whose names contain FILTER (this flag can be used multiple "
                       "times)"},
    OptionSpec{.long_name = "quiet", .short_name = 'q',
               .help = "Display one character per test instead of one line. Alias to "
                       "--format=terse"},
    OptionSpec{.long_name = "exact",
               .store = store_into<&RunnerOptions::exact>,
               .help = "Exactly match filters rather than by substring"},
    OptionSpec{.long_name = "color",
               .arity = Arity::single, .check = ValueCheck::one_of,
               .choices = color_choices, .choices_phrase = "auto, always, or never",
               .store = store_into<&RunnerOptions::color>,
               .help = "Configure coloring of output:\n"
                       "auto   = colorize if stdout is a tty and tests are run on serially "
                       "(default);\n"
                       "always = always colorize output;\n"
                       "never  = never colorize output;"},
    OptionSpec{.long_name = "format",
               .arity = Arity::single, .check = ValueCheck::one_of,
               .choices = format_choices, .choices_phrase = format_choices_phrase,
               .store = store_format, .help = format_help},
    OptionSpec{.long_name = "show-output",
               .store = store_into<&RunnerOptions::show_output>,
               .help = "Show captured stdout of successful tests"},
    OptionSpec{.long_name = "", .short_name = 'Z',
               .arity = Arity::single, .check = ValueCheck::text, .value_name = unstable_options,
               .help = "Enable experimental options:\n"
                       "unstable-options = Allow use of experimental features"},
    OptionSpec{.long_name = "report-time",
               .gate = Gate::up_front,
               .help = report_time_help},
    OptionSpec{.long_name = "ensure-time",
               .gate = Gate::up_front,
               .help = ensure_time_help},
    OptionSpec{.long_name = "shuffle",
               .gate = Gate::own_pass,
               .help = "Run tests in random order"},
    OptionSpec{.long_name = "shuffle-seed",
               .arity = Arity::single, .check = ValueCheck::number, .value_name = "SEED",
               .gate = Gate::own_pass,
               .help = "Run tests in random order; seed the random number generator with SEED"},
    // The older name of --no-capture: accepted, never listed.
    OptionSpec{.long_name = "nocapture",
               .help = "Deprecated, use `--no-capture`", .listed = false},
};
// clang-format on

inline constexpr std::size_t option_count = option_table.size();

/// The row of the option shown as `name`; a name that no row has does not compile.
[[nodiscard]] consteval const OptionSpec& option_named(std::string_view name) {
  for (const auto& spec : option_table) {
    if (shown_name(spec) == name) return spec;
  }
  throw "no option of that name";
}

/// The position of `spec` in the table.
[[nodiscard]] constexpr std::size_t row_of(const OptionSpec& spec) noexcept {
  return static_cast<std::size_t>(&spec - option_table.data());
}

// A flag takes no value and checks none; every option that takes a value checks it, and a
// choice of words takes its value name from them. An option gated by its own pass is stored
// by that pass too.
static_assert(std::ranges::all_of(option_table, [](const OptionSpec& spec) {
  const bool one_of = spec.check == ValueCheck::one_of;
  return (spec.arity == Arity::flag) == (spec.check == ValueCheck::none) &&
         one_of == !spec.choices.empty() && (!one_of || spec.value_name.empty()) &&
         (spec.gate != Gate::own_pass || spec.store == nullptr);
}));

// The bad-value message of a choice names every word, in the order of the choices.
static_assert(std::ranges::all_of(option_table, [](const OptionSpec& spec) {
  std::size_t at = 0;
  for (const Choice& choice : spec.choices) {
    at = next_occurrence(spec.choices_phrase, choice.word, at);
    if (at == spec.choices_phrase.size()) return false;
    at += choice.word.size();
  }
  return true;
}));

}  // namespace runner::options
