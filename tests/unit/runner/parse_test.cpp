// The command-line parser and the settings it reads. Outcomes are compared as text:
// "help", "usage: MESSAGE", "runtime: MESSAGE", or the summary of the options
// (options_summary.hpp): the format and then each field that differs from its default.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "fake_env.hpp"
#include "options/options.hpp"
#include "options_summary.hpp"
#include "text/utf8.hpp"

namespace {

using runner::options::HelpRequested;
using runner::options::ParseOutcome;
using runner::options::RunnerOptions;
using runner::options::RuntimeFailure;
using runner::options::UsageError;
using test_support::FakeEnv;
using namespace std::string_view_literals;

constexpr std::string_view gate = "CORVANE_TEST_UNSTABLE";
constexpr std::string_view nocapture = "CORVANE_TEST_NOCAPTURE";
constexpr std::string_view shuffle = "CORVANE_TEST_SHUFFLE";
constexpr std::string_view seed = "CORVANE_TEST_SHUFFLE_SEED";
constexpr std::string_view time_unit = "CORVANE_TEST_TIME_UNIT";
constexpr std::string_view time_integration = "CORVANE_TEST_TIME_INTEGRATION";
constexpr std::string_view time_doc = "CORVANE_TEST_TIME_DOC_EXAMPLE";

std::string outcome_text(const ParseOutcome& outcome) {
  if (std::holds_alternative<HelpRequested>(outcome)) return "help";
  if (const auto* e = std::get_if<UsageError>(&outcome)) return "usage: " + e->message;
  if (const auto* f = std::get_if<RuntimeFailure>(&outcome)) return "runtime: " + f->message;
  return test_support::options_summary(std::get<RunnerOptions>(outcome));
}

std::vector<std::string> command_line(std::initializer_list<std::string_view> args) {
  std::vector<std::string> out{"logging_tests"};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

ParseOutcome parse_with(const std::vector<std::string>& args, FakeEnv& env) {
  return runner::options::parse(args, env.lookup());
}

std::string trace_of(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 1; i < args.size(); ++i) out += "'" + args[i] + "' ";
  return out;
}

#define ONLY_WITH_Z "only accepted with -Z unstable-options (which needs CORVANE_TEST_UNSTABLE set)"

struct ArgsCase {
  std::initializer_list<std::string_view> args;
  std::string_view outcome;
  bool gate = false;  // the experimental gate setting is present (empty)
};

// clang-format off
const ArgsCase args_cases[] = {
    {{}, "pretty"},
    {{"--help", "--bogus"}, "usage: Unrecognized option: 'bogus'"},
    {{"--help", "--color=purple"}, "help"},
    {{"--help", "-Z", "foo"}, "help"},
    {{"-h"}, "help"},
    {{"-qh"}, "help"},
    {{"--h"}, "help"},
    {{"--h=x"}, "usage: Option 'h' does not take an argument"},
    {{"-q", "--quiet"}, "usage: Option 'quiet' given more than once"},
    {{"--q", "-q"}, "usage: Option 'quiet' given more than once"},
    {{"-hh"}, "usage: Option 'help' given more than once"},
    {{"--list", "--list", "-h"}, "usage: Option 'list' given more than once"},
    {{"--exact", "--exact", "-q", "-q"}, "usage: Option 'quiet' given more than once"},
    {{"-q", "-q", "--bogus"}, "usage: Unrecognized option: 'bogus'"},
    {{"--nocapture", "--nocapture"}, "usage: Option 'nocapture' given more than once"},
    {{"-Z", "unstable-options", "-Z", "unstable-options"}, "usage: Option 'Z' given more than once"},
    {{"--color", "auto", "--color=never"}, "usage: Option 'color' given more than once"},
    {{"--test-threads", "1", "--test-threads", "2", "--logfile", "a", "--logfile=b"},
     "usage: Option 'logfile' given more than once"},
    {{"-q", "-q", "--color"}, "usage: Argument to option 'color' missing"},
    {{"--skip", "a", "--skip", "b", "--skip="}, "pretty skip=[a|b|]"},
    {{"--list=yes"}, "usage: Option 'list' does not take an argument"},
    {{"--list="}, "usage: Option 'list' does not take an argument"},
    {{"--list=yes", "--bogus"}, "usage: Option 'list' does not take an argument"},
    {{"--test-threads"}, "usage: Argument to option 'test-threads' missing"},
    {{"-Z"}, "usage: Argument to option 'Z' missing"},
    {{"-qZ"}, "usage: Argument to option 'Z' missing"},
    {{"--Z"}, "usage: Argument to option 'Z' missing"},
    {{"--bogus=1"}, "usage: Unrecognized option: 'bogus'"},
    {{"-qx"}, "usage: Unrecognized option: 'x'"},
    {{"-q=x"}, "usage: Unrecognized option: '='"},
    {{"-\xC3\xA9q"}, "usage: Unrecognized option: '\xC3\xA9'"},
    {{"--\xC3\xA9"}, "usage: Unrecognized option: '\xC3\xA9'"},
    {{"--=x"}, "usage: Unrecognized option: ''"},
    {{"---"}, "usage: Unrecognized option: '-'"},
    // 0 marks an option without a short form; as a letter it names none.
    {{"-\0"sv}, "usage: Unrecognized option: '\0'"sv},
    {{"--qh"}, "usage: Unrecognized option: 'qh'"},
    {{"--test-threads", "0"}, "usage: argument for --test-threads must not be 0"},
    {{"--test-threads", "00"}, "usage: argument for --test-threads must not be 0"},
    {{"--test-threads=+0"}, "usage: argument for --test-threads must not be 0"},
    {{"--test-threads", "-1"},
     "usage: argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
    {{"--test-threads", "+"},
     "usage: argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
    {{"--test-threads", " 4"},
     "usage: argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
    {{"--test-threads", "99999999999999999999x"},
     "usage: argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
    {{"--test-threads="},
     "usage: argument for --test-threads must be a number > 0 (error: cannot parse integer from "
     "empty string)"},
    {{"--test-threads", "--help"},
     "usage: argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
    {{"--test-threads", "+4"}, "pretty threads=4"},
    {{"--test-threads=007"}, "pretty threads=7"},
    {{"--color", "--list"}, "usage: argument for --color must be auto, always, or never (was --list)"},
    {{"--color="}, "usage: argument for --color must be auto, always, or never (was )"},
    {{"--color", "Always"}, "usage: argument for --color must be auto, always, or never (was Always)"},
    {{"--color", "always"}, "pretty color=always"},
    {{"--color=never"}, "pretty color=never"},
    {{"--color", "auto"}, "pretty"},
    {{"-q", "--format", "pretty"}, "pretty"},
    {{"--format", "terse"}, "terse"},
    {{"-q"}, "terse"},
    {{"--format", "json"}, "usage: The \"json\" format is " ONLY_WITH_Z},
    {{"--format=junit"}, "usage: The \"junit\" format is " ONLY_WITH_Z},
    {{"--format", "JSON"}, "usage: argument for --format must be pretty, terse, json or junit (was JSON)"},
    {{"--format="}, "usage: argument for --format must be pretty, terse, json or junit (was )"},
    {{"-Z", "unstable-options", "--format", "json"},
     "usage: the option `Z` is only accepted when CORVANE_TEST_UNSTABLE is set"},
    {{"-Z", "unstable-options", "--format", "json"}, "json", true},
    {{"-q", "-Zunstable-options", "--format=junit"}, "junit", true},
    {{"-Z", "foo"}, "usage: Unrecognized option to `Z`", true},
    {{"-Z", "foo"}, "usage: the option `Z` is only accepted when CORVANE_TEST_UNSTABLE is set"},
    {{"-Z="}, "usage: Unrecognized option to `Z`", true},
    {{"--Z=unstable-options", "--fail-fast"}, "pretty fail_fast", true},
    {{"-qZ", "unstable-options", "--shuffle"}, "terse shuffle", true},
    {{"--force-run-in-process"}, "usage: The \"force-run-in-process\" flag is " ONLY_WITH_Z},
    {{"--exclude-expected-failures"}, "usage: The \"exclude-expected-failures\" flag is " ONLY_WITH_Z},
    {{"--fail-fast"}, "usage: The \"fail-fast\" flag is " ONLY_WITH_Z},
    {{"--report-time"}, "usage: The \"report-time\" flag is " ONLY_WITH_Z},
    {{"--ensure-time"}, "usage: The \"ensure-time\" flag is " ONLY_WITH_Z},
    {{"--shuffle"}, "usage: The \"shuffle\" flag is " ONLY_WITH_Z},
    {{"--ensure-time", "--report-time", "--force-run-in-process"},
     "usage: The \"force-run-in-process\" flag is " ONLY_WITH_Z},
    {{"--exclude-expected-failures", "--force-run-in-process"},
     "usage: The \"force-run-in-process\" flag is " ONLY_WITH_Z},
    {{"--fail-fast", "--exclude-expected-failures"},
     "usage: The \"exclude-expected-failures\" flag is " ONLY_WITH_Z},
    {{"--report-time", "--fail-fast"}, "usage: The \"fail-fast\" flag is " ONLY_WITH_Z},
    {{"--ensure-time", "--report-time"}, "usage: The \"report-time\" flag is " ONLY_WITH_Z},
    {{"--shuffle", "--fail-fast"}, "usage: The \"fail-fast\" flag is " ONLY_WITH_Z},
    {{"--fail-fast", "-Z", "unstable-options"},
     "usage: the option `Z` is only accepted when CORVANE_TEST_UNSTABLE is set"},
    {{"--shuffle-seed", "x", "--include-ignored", "--ignored"},
     "usage: The \"shuffle-seed\" option is " ONLY_WITH_Z},
    {{"--shuffle-seed", "abc", "--shuffle"}, "usage: The \"shuffle\" flag is " ONLY_WITH_Z},
    {{"--shuffle-seed", "abc"}, "usage: The \"shuffle-seed\" option is " ONLY_WITH_Z},
    {{"-Z", "unstable-options", "--shuffle-seed", "abc"},
     "usage: argument for --shuffle-seed must be a number (error: invalid digit found in string)", true},
    {{"-Z", "unstable-options", "--shuffle-seed="},
     "usage: argument for --shuffle-seed must be a number (error: cannot parse integer from empty "
     "string)", true},
    {{"-Z", "unstable-options", "--shuffle-seed", "18446744073709551616"},
     "usage: argument for --shuffle-seed must be a number (error: number too large to fit in target "
     "type)", true},
    {{"-Z", "unstable-options", "--shuffle-seed", "18446744073709551615"},
     "pretty seed=18446744073709551615", true},
    {{"-Zunstable-options", "--exclude-expected-failures", "--force-run-in-process", "--fail-fast"},
     "pretty exclude_expected_failures force_run_in_process fail_fast", true},
    {{"--include-ignored", "--ignored", "--test-threads", "0"},
     "usage: the options --include-ignored and --ignored are mutually exclusive"},
    {{"--include-ignored"}, "pretty include_ignored"},
    {{"--ignored"}, "pretty only_ignored"},
    {{"--test-threads", "0", "--color", "x"}, "usage: argument for --test-threads must not be 0"},
    {{"--color", "x", "--format", "x"},
     "usage: argument for --color must be auto, always, or never (was x)"},
    {{"--format", "json", "--color", "x"},
     "usage: argument for --color must be auto, always, or never (was x)"},
    {{"--logfile", "out.txt", "--list"}, "pretty list logfile=out.txt"},
    {{"--logfile="}, "pretty logfile="},
    {{"--logfile"}, "usage: Argument to option 'logfile' missing"},
    {{"--nocapture"}, "pretty no_capture"},
    {{"--no-capture", "--nocapture"}, "pretty no_capture"},
    {{"--bench"}, "pretty no_checks benchmarks"},
    {{"--bench", "--test"}, "pretty benchmarks"},
    {{"--test"}, "pretty"},
    {{"--show-output", "--exact"}, "pretty exact show_output"},
    {{"a", "--exact", "b"}, "pretty filters=[a|b] exact"},
    {{"--", "--list", "--", "-q"}, "pretty filters=[--list|--|-q]"},
    {{"-", ""}, "pretty filters=[-|]"},
    {{"--skip", "--", "x"}, "pretty filters=[x] skip=[--]"},
};
// clang-format on

// The fuzz target compares option records by their summaries, so values that spell the
// separators around them must not make two records read alike.
TEST(OptionsSummary, TellsRecordsApartWhateverTheirValuesSpell) {
  RunnerOptions logfile_with_space;
  logfile_with_space.logfile = "a no_capture";
  RunnerOptions logfile_and_flag;
  logfile_and_flag.logfile = "a";
  logfile_and_flag.no_capture = true;
  RunnerOptions one_filter;
  one_filter.filters = {"a|b"};
  RunnerOptions two_filters;
  two_filters.filters = {"a", "b"};
  RunnerOptions bracket;
  bracket.skip = {"a] exact"};
  RunnerOptions skip_and_exact;
  skip_and_exact.skip = {"a"};
  skip_and_exact.exact = true;
  RunnerOptions empty_filter;
  empty_filter.filters = {""};
  const std::pair<const RunnerOptions*, const RunnerOptions*> pairs[] = {
      {&logfile_with_space, &logfile_and_flag},
      {&one_filter, &two_filters},
      {&bracket, &skip_and_exact},
      {&empty_filter, &one_filter},
      {&empty_filter, &logfile_and_flag},
  };
  for (const auto& [a, b] : pairs) {
    const std::string left = test_support::options_summary(*a);
    SCOPED_TRACE(left);
    EXPECT_NE(left, test_support::options_summary(*b));
  }
  EXPECT_EQ(test_support::options_summary(one_filter), "pretty filters=[a\\|b]");
  EXPECT_EQ(test_support::options_summary(RunnerOptions{}), "pretty");
}

TEST(Parse, CommandLines) {
  for (const auto& c : args_cases) {
    const auto args = command_line(c.args);
    SCOPED_TRACE(trace_of(args) + (c.gate ? "(gate set)" : ""));
    FakeEnv env;
    if (c.gate) env.vars.emplace(gate, "");
    EXPECT_EQ(outcome_text(parse_with(args, env)), c.outcome);
  }
}

// A thread count is as wide as a machine word: on a 64-bit build it goes up to 2^64 - 1.
TEST(Parse, ThreadCountsUpToTheWordWidth) {
  struct Case {
    std::string_view value;
    int bits;  // the width the value needs
  };
  constexpr Case cases[] = {
      {"4294967295", 32},
      {"4294967296", 33},
      {"18446744073709551615", 64},
      {"18446744073709551616", 65},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    FakeEnv env;
    const std::string expected =
        c.bits <= std::numeric_limits<std::size_t>::digits
            ? "pretty threads=" + std::string(c.value)
            : "usage: argument for --test-threads must be a number > 0 (error: number too large "
              "to fit in target type)";
    EXPECT_EQ(outcome_text(parse_with(command_line({"--test-threads", c.value}), env)), expected);
  }
}

TEST(Parse, EmptyArgumentListHasNoProgramPath) {
  FakeEnv env;
  EXPECT_EQ(outcome_text(runner::options::parse({}, env.lookup())), "pretty");
}

TEST(Parse, ArgumentsThatAreNotValidTextFailBeforeAnyOptionIsRead) {
  struct Case {
    std::vector<std::string> args;
    std::string_view outcome;
  };
  const Case cases[] = {
      {{"logging_tests", "--bogus",
        "a\xFF"
        "b"},
       "runtime: argument is not valid Unicode: \"a\xEF\xBF\xBD"
       "b\""},
      {{"logging_tests", "--help", "--skip=\xC3"},
       "runtime: argument is not valid Unicode: \"--skip=\xEF\xBF\xBD\""},
      {{"logging_\xED\xA0\x80tests"},
       "runtime: argument is not valid Unicode: "
       "\"logging_\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDtests\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(trace_of(c.args));
    FakeEnv env;
    const auto outcome = parse_with(c.args, env);
    EXPECT_EQ(outcome_text(outcome), c.outcome);
    EXPECT_TRUE(env.asked.empty());
  }
}

struct EnvCase {
  std::string_view name;
  std::initializer_list<std::string_view> args;
  std::initializer_list<std::pair<std::string_view, std::string_view>> vars;
  std::string_view outcome;
  std::initializer_list<std::string_view> asked;
};

// clang-format off
const EnvCase env_cases[] = {
    {"capture on by default", {}, {}, "pretty", {nocapture}},
    {"capture setting 0 leaves capture on", {}, {{nocapture, "0"}}, "pretty", {nocapture}},
    {"empty capture setting switches it off", {}, {{nocapture, ""}}, "pretty no_capture", {nocapture}},
    {"other capture setting switches it off", {}, {{nocapture, "false"}}, "pretty no_capture", {nocapture}},
    {"capture setting that is not text is absent", {}, {{nocapture, "\xFF"}}, "pretty", {nocapture}},
    {"--no-capture: capture setting not read", {"--no-capture"}, {{nocapture, "0"}}, "pretty no_capture", {}},
    {"--nocapture: capture setting not read", {"--nocapture"}, {}, "pretty no_capture", {}},
    {"gate not read without -Z", {"--fail-fast"}, {{gate, ""}},
     "usage: The \"fail-fast\" flag is " ONLY_WITH_Z, {}},
    {"gate absent", {"-Z", "unstable-options"}, {}, "usage: the option `Z` is only accepted when CORVANE_TEST_UNSTABLE is set", {gate}},
    {"gate that is not text is absent", {"-Z", "unstable-options"}, {{gate, "\xC0\xAF"}},
     "usage: the option `Z` is only accepted when CORVANE_TEST_UNSTABLE is set", {gate}},
    {"gate present and empty", {"-Z", "unstable-options"}, {{gate, ""}}, "pretty", {gate, shuffle, seed, nocapture}},
    {"gate 0 still counts", {"-Z", "unstable-options"}, {{gate, "0"}}, "pretty", {gate, shuffle, seed, nocapture}},
    {"shuffle setting without -Z not read", {}, {{shuffle, "1"}, {seed, "x"}}, "pretty", {nocapture}},
    {"shuffle setting on", {"-Z", "unstable-options"}, {{gate, ""}, {shuffle, "1"}}, "pretty shuffle", {gate, shuffle, seed, nocapture}},
    {"empty shuffle setting on", {"-Z", "unstable-options"}, {{gate, ""}, {shuffle, ""}}, "pretty shuffle", {gate, shuffle, seed, nocapture}},
    {"shuffle setting 0 off", {"-Z", "unstable-options"}, {{gate, ""}, {shuffle, "0"}}, "pretty", {gate, shuffle, seed, nocapture}},
    {"--shuffle: shuffle setting not read", {"-Z", "unstable-options", "--shuffle"}, {{gate, ""}, {shuffle, "0"}},
     "pretty shuffle", {gate, seed, nocapture}},
    {"seed setting", {"-Z", "unstable-options"}, {{gate, ""}, {seed, "+42"}}, "pretty seed=42", {gate, shuffle, seed, nocapture}},
    {"bad seed setting", {"-Z", "unstable-options"}, {{gate, ""}, {seed, "4 2"}},
     "runtime: CORVANE_TEST_SHUFFLE_SEED is `4 2`, should be a number.", {gate, shuffle, seed}},
    {"seed setting too large", {"-Z", "unstable-options"}, {{gate, ""}, {seed, "18446744073709551616"}},
     "runtime: CORVANE_TEST_SHUFFLE_SEED is `18446744073709551616`, should be a number.", {gate, shuffle, seed}},
    {"--shuffle-seed: seed setting not read", {"-Z", "unstable-options", "--shuffle-seed", "7"}, {{gate, ""}, {seed, "x"}},
     "pretty seed=7", {gate, shuffle, nocapture}},
    {"default time limits", {"-Z", "unstable-options", "--report-time"}, {{gate, ""}},
     "pretty report_time(50,100 500,1000 500,1000)",
     {gate, time_unit, time_integration, time_doc, shuffle, seed, nocapture}},
    {"time settings replace their pairs", {"-Z", "unstable-options", "--ensure-time"},
     {{gate, ""}, {time_unit, "+1,2"}, {time_integration, "7,7"}, {time_doc, "0,18446744073709551615"}},
     "pretty ensure_time(1,2 7,7 0,18446744073709551615)",
     {gate, time_unit, time_integration, time_doc, shuffle, seed, nocapture}},
    {"both time flags", {"-Z", "unstable-options", "--report-time", "--ensure-time"}, {{gate, ""}},
     "pretty ensure_time(50,100 500,1000 500,1000)",
     {gate, time_unit, time_integration, time_doc, shuffle, seed, nocapture}},
    {"time setting that is not text is absent", {"-Z", "unstable-options", "--report-time"}, {{gate, ""}, {time_unit, "1,\xFF"}},
     "pretty report_time(50,100 500,1000 500,1000)",
     {gate, time_unit, time_integration, time_doc, shuffle, seed, nocapture}},
    {"time settings not read without a time flag", {"-Z", "unstable-options"}, {{gate, ""}, {time_unit, "x"}},
     "pretty", {gate, shuffle, seed, nocapture}},
    {"critical part with a leading space", {"-Z", "unstable-options", "--report-time"}, {{gate, ""}, {time_integration, "500, 2000"}},
     "runtime: Duration value in variable CORVANE_TEST_TIME_INTEGRATION is expected to be a number, "
     "but got  2000", {gate, time_unit, time_integration}},
    {"critical below warn", {"-Z", "unstable-options", "--report-time"}, {{gate, ""}, {time_integration, "2000,500"}},
     "runtime: Test execution warn time should be less or equal to the critical time",
     {gate, time_unit, time_integration}},
    {"bad unit setting stops at once", {"-Z", "unstable-options", "--ensure-time"}, {{gate, ""}, {time_unit, "100"}, {time_doc, "x"}},
     "runtime: Duration variable CORVANE_TEST_TIME_UNIT expected to have 2 numbers separated by comma, "
     "but got 100", {gate, time_unit}},
    {"empty warn part", {"-Z", "unstable-options", "--report-time"}, {{gate, ""}, {time_doc, ",5"}},
     "runtime: Duration value in variable CORVANE_TEST_TIME_DOC_EXAMPLE is expected to be a number, "
     "but got ", {gate, time_unit, time_integration, time_doc}},
    {"split at the first comma", {"-Z", "unstable-options", "--report-time"}, {{gate, ""}, {time_unit, "1,2,3"}},
     "runtime: Duration value in variable CORVANE_TEST_TIME_UNIT is expected to be a number, "
     "but got 2,3", {gate, time_unit}},
    {"time failure comes before later usage errors", {"-Z", "unstable-options", "--report-time", "--ignored", "--include-ignored"},
     {{gate, ""}, {time_unit, "x"}},
     "runtime: Duration variable CORVANE_TEST_TIME_UNIT expected to have 2 numbers separated by comma, "
     "but got x", {gate, time_unit}},
    {"nothing read after a usage error", {"--ignored", "--include-ignored"}, {{nocapture, ""}},
     "usage: the options --include-ignored and --ignored are mutually exclusive", {}},
};
// clang-format on

TEST(Parse, EnvironmentSettings) {
  for (const auto& c : env_cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    for (const auto& [name, value] : c.vars) env.vars.emplace(name, value);
    const auto outcome = parse_with(command_line(c.args), env);
    EXPECT_EQ(outcome_text(outcome), c.outcome);
    EXPECT_EQ(env.asked, std::vector<std::string>(c.asked.begin(), c.asked.end()));
    if (const auto* failure = std::get_if<RuntimeFailure>(&outcome)) {
      EXPECT_NE(std::string_view(failure->where.file_name()).find("runner/src/options/"),
                std::string_view::npos);
    }
  }
}

// Generated command lines: every one ends in exactly one outcome of a known shape.
TEST(Parse, GeneratedCommandLines) {
  const std::vector<std::string_view> pieces = {
      "--include-ignored",
      "--ignored",
      "--force-run-in-process",
      "--exclude-expected-failures",
      "--test",
      "--bench",
      "--list",
      "--fail-fast",
      "--help",
      "-h",
      "--logfile",
      "--no-capture",
      "--nocapture",
      "--test-threads",
      "--skip",
      "--quiet",
      "-q",
      "--exact",
      "--color",
      "--format",
      "--show-output",
      "-Z",
      "--report-time",
      "--ensure-time",
      "--shuffle",
      "--shuffle-seed",
      "--",
      "-",
      "",
      "=",
      "-qZ",
      "--q",
      "--Z",
      "unstable-options",
      "0",
      "+0",
      "+",
      "-1",
      "7",
      "abc",
      "18446744073709551616",
      "json",
      "junit",
      "terse",
      "always",
      "never",
      "\xFF",
      "\xC3",
      "\xE9",
      "-\xE2\x82",
      "\xF0\x9F\x98\x80",
      "rotation",
      " ",
      "-x",
      "---",
  };
  const std::vector<std::string_view> usage_starts = {
      "Unrecognized option: '",
      "Argument to option '",
      "Option '",
      "the option `Z` is only",
      "Unrecognized option to `Z`",
      "The \"",
      "argument for --shuffle-seed must be a number (error: ",
      "the options --include-ignored and --ignored are mutually exclusive",
      "argument for --test-threads must ",
      "argument for --color must be",
      "argument for --format must be",
  };
  const std::vector<std::string_view> runtime_starts = {
      "argument is not valid Unicode: \"",
      "Duration variable ",
      "Duration value in variable ",
      "Test execution warn time should be less or equal to the critical time",
      "CORVANE_TEST_SHUFFLE_SEED is `",
  };
  const std::vector<std::string_view> time_values = {"1,2", "5", "a,b", "9,1", "\xFF"};
  auto starts_with_one_of = [](std::string_view text, const std::vector<std::string_view>& starts) {
    return std::ranges::any_of(starts, [&](std::string_view s) { return text.starts_with(s); });
  };

  std::mt19937_64 random(20240917);
  auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::array<std::size_t, 4> seen{};
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::string> args;
    if (pick(10) != 0) args.emplace_back("logging_tests");
    for (std::size_t n = pick(7); n > 0; --n) {
      std::string arg(pieces[pick(pieces.size())]);
      if (pick(3) == 0) arg += pieces[pick(pieces.size())];
      args.push_back(std::move(arg));
    }
    FakeEnv env;
    if (pick(2) == 0) env.vars.emplace(gate, "");
    if (pick(3) == 0) env.vars.emplace(seed, pick(2) == 0 ? "12" : "x");
    if (pick(3) == 0) env.vars.emplace(time_integration, time_values[pick(time_values.size())]);
    SCOPED_TRACE(trace_of(args));

    ParseOutcome outcome;
    ASSERT_NO_THROW(outcome = runner::options::parse(args, env.lookup()));
    ASSERT_FALSE(outcome.valueless_by_exception());
    ++seen[outcome.index()];
    const bool all_text = std::ranges::all_of(args, text::is_valid_utf8);
    EXPECT_TRUE(std::ranges::none_of(env.asked, [](const std::string& name) {
      return name == "CORVANE_TEST_THREADS" || name == "CORVANE_TEST_STACK_SIZE";
    }));
    if (const auto* e = std::get_if<UsageError>(&outcome)) {
      EXPECT_TRUE(all_text);
      EXPECT_TRUE(starts_with_one_of(e->message, usage_starts)) << e->message;
    } else if (const auto* f = std::get_if<RuntimeFailure>(&outcome)) {
      EXPECT_TRUE(starts_with_one_of(f->message, runtime_starts)) << f->message;
      EXPECT_EQ(f->message.starts_with("argument is not valid Unicode"), !all_text);
      EXPECT_TRUE(text::is_valid_utf8(f->message));
    } else if (const auto* o = std::get_if<RunnerOptions>(&outcome)) {
      EXPECT_TRUE(all_text);
      EXPECT_NE(o->test_threads, std::optional<std::size_t>(0));
      if (o->format->experimental || o->shuffle_seed) {
        EXPECT_TRUE(env.vars.contains(gate));
      }
      for (const auto& filter : o->filters) {
        EXPECT_NE(std::ranges::find(args.begin() + 1, args.end(), filter), args.end());
      }
    } else {
      EXPECT_TRUE(all_text);
    }
  }
  // The generator reaches every outcome, or the test proves little.
  for (const auto count : seen) EXPECT_GT(count, 0u);
}

}  // namespace
