// The pretty report and listing, replayed from event sequences.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "console_replay.hpp"
#include "report/formats.hpp"

namespace {

using namespace console_replay;
using runner::Kind;
using runner::ScenarioEntry;
using runner::report::Color;
using runner::report::FormatterConfig;
using runner::report::Outcome;
using runner::report::Tally;
namespace rr = runner::report;

const std::vector<ScenarioEntry> five = {entry("alpha"), entry("bravo"), entry("charlie"),
                                         entry("delta"), entry("echo")};

const std::string failure_notice =
    "\nthread 'charlie' (4242) failed at crates\\app\\tests\\logging_tests.cpp:57:5:\n"
    "expected 2 archives, found 1\n"
    "note: set CORVANE_BACKTRACE=1 to show a backtrace\n";

FormatterConfig multi_threaded(bool color = false) {
  FormatterConfig c;
  c.color = color;
  c.multi_threaded = true;
  return c;
}

TEST(PrettyRun, FivePassingWithSeveralWorkers) {
  Tally tally{.test_count = 5, .passed = 5, .exec_time = 37ms};
  std::vector<Event> events{rr::RunStarted{5, std::nullopt}};
  for (const auto& e : five) events.emplace_back(rr::CheckStarted{&e});
  for (const auto& e : five) events.emplace_back(result(e, Outcome::passed));
  events.emplace_back(rr::RunEnded{&tally});

  const auto r = replay_with(rr::make_pretty_formatter, multi_threaded(), events);

  EXPECT_EQ(r.text(),
            "\nrunning 5 tests\n"
            "test alpha ... ok\n"
            "test bravo ... ok\n"
            "test charlie ... ok\n"
            "test delta ... ok\n"
            "test echo ... ok\n"
            "\ntest result: ok. 5 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in 0.04s\n\n");
  EXPECT_FALSE(r.ending.error);
}

TEST(PrettyRun, OneWorkerShowsTheNameBeforeTheCheckRuns) {
  test_support::RecordingOut out;
  const auto f = rr::make_pretty_formatter(out, FormatterConfig{});
  ASSERT_TRUE(f->on(rr::RunStarted{1, std::nullopt}));
  ASSERT_TRUE(f->on(rr::CheckStarted{&five[0]}));
  EXPECT_EQ(out.text(), "\nrunning 1 test\ntest alpha ... ");
  ASSERT_TRUE(f->on(result(five[0], Outcome::passed)));
  EXPECT_EQ(out.text(), "\nrunning 1 test\ntest alpha ... ok\n");
}

struct FilterCase {
  const char* row;
  std::uint64_t test_count;
  std::uint64_t filtered_out;
  std::optional<std::uint64_t> seed;
  std::chrono::nanoseconds elapsed;
  std::string_view expected;
};

TEST(PrettyRun, HeaderAndSummaryOfFilteredRuns) {
  const FilterCase cases[] = {
      {"one kept", 1, 4, std::nullopt, 2ms,
       "\nrunning 1 test\ntest alpha ... ok\n"
       "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 4 filtered out; "
       "finished in 0.00s\n\n"},
      {"none kept, a millisecond", 0, 5, std::nullopt, 1ms,
       "\nrunning 0 tests\n"
       "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 5 filtered out; "
       "finished in 0.00s\n\n"},
      {"shuffled, long run keeps seconds", 1, 0, 18446744073709551615u, 3725s + 500ms,
       "\nrunning 1 test (shuffle seed: 18446744073709551615)\ntest alpha ... ok\n"
       "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
       "finished in 3725.50s\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    Tally tally{.test_count = c.test_count,
                .passed = c.test_count,
                .filtered_out = c.filtered_out,
                .exec_time = c.elapsed};
    std::vector<Event> events{rr::RunStarted{c.test_count, c.seed}};
    if (c.test_count == 1) events.emplace_back(result(five[0], Outcome::passed));
    events.emplace_back(rr::RunEnded{&tally});
    const auto r = replay_with(rr::make_pretty_formatter, multi_threaded(), events);
    EXPECT_EQ(r.text(), c.expected);
    EXPECT_FALSE(r.ending.error);
  }
}

struct ModeCase {
  const char* row;
  ScenarioEntry entry;
  std::string_view name_part;
};

ScenarioEntry with(ScenarioEntry e, void (*set)(ScenarioEntry&)) {
  set(e);
  return e;
}

TEST(PrettyRun, NamePartShowsTheModeOfTheEntry) {
  using Mode = runner::ExpectedFailure::Mode;
  const ModeCase cases[] = {
      {"plain", entry("x"), "test x ... "},
      {"expects a failure",
       with(entry("x"), [](ScenarioEntry& e) { e.expected_failure.mode = Mode::expected; }),
       "test x - expected failure ... "},
      {"expects a failure with a fragment",
       with(entry("x"),
            [](ScenarioEntry& e) {
              e.expected_failure = {Mode::expected_with_fragment, "boom"};
            }),
       "test x - expected failure ... "},
      {"ignored wins over expected failure",
       with(entry("x"),
            [](ScenarioEntry& e) {
              e.ignored = true;
              e.expected_failure.mode = Mode::expected;
            }),
       "test x ... "},
      {"must fail to build",
       with(entry("x", Kind::doc_example), [](ScenarioEntry& e) { e.compile_fail = true; }),
       "test x - compile fail ... "},
      {"only built",
       with(entry("x", Kind::doc_example), [](ScenarioEntry& e) { e.build_only = true; }),
       "test x - compile ... "},
      {"expected failure before compile fail",
       with(entry("x", Kind::doc_example),
            [](ScenarioEntry& e) {
              e.expected_failure.mode = Mode::expected;
              e.compile_fail = true;
            }),
       "test x - expected failure ... "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    const auto one_worker =
        replay_with(rr::make_pretty_formatter, FormatterConfig{}, {rr::CheckStarted{&c.entry}});
    EXPECT_EQ(one_worker.text(), c.name_part);
    const auto several =
        replay_with(rr::make_pretty_formatter, multi_threaded(),
                    {rr::CheckStarted{&c.entry}, result(c.entry, Outcome::passed)});
    EXPECT_EQ(several.text(), std::string(c.name_part) + "ok\n");
  }
}

struct WordCase {
  const char* row;
  Outcome outcome;
  std::optional<std::string_view> message;
  Color color;
  std::string_view word;
};

TEST(PrettyRun, OutcomeWordsInTheirColours) {
  const WordCase cases[] = {
      {"passed", Outcome::passed, std::nullopt, Color::green, "ok"},
      {"failed", Outcome::failed, std::nullopt, Color::red, "FAILED"},
      {"failed with a message", Outcome::failed_with_message, "wrong message", Color::red,
       "FAILED"},
      {"ignored", Outcome::ignored, std::nullopt, Color::yellow, "ignored"},
      {"ignored with a message", Outcome::ignored, "needs a network share", Color::yellow,
       "ignored, needs a network share"},
      {"time limit", Outcome::failed_time_limit, std::nullopt, Color::red,
       "FAILED (time limit exceeded)"},
  };
  for (const auto& c : cases) {
    for (const bool color : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.row << (color ? ", colour on" : ", colour off"));
      const auto r = replay_with(rr::make_pretty_formatter, multi_threaded(color),
                                 {result(five[0], c.outcome, {}, std::nullopt, c.message)});
      const std::string word = color ? colored(c.color, c.word) : std::string(c.word);
      EXPECT_EQ(r.text(), "test alpha ... " + word + "\n");
    }
  }
}

struct SuffixCase {
  const char* row;
  Kind kind;
  std::chrono::nanoseconds time;
  bool color;
  std::optional<Color> suffix_color;
  std::string_view suffix;
};

TEST(PrettyRun, TimeSuffixColouredAtTheThresholdsOfTheKind) {
  constexpr auto never = std::numeric_limits<std::uint64_t>::max();
  runner::report::TimeLimits limits;
  limits.doc_example = {7, 9};
  const SuffixCase cases[] = {
      {"integration just below warn", Kind::integration, 499'999'999ns, true, std::nullopt,
       " <0.500s>"},
      {"integration at warn", Kind::integration, 500ms, true, Color::yellow, " <0.500s>"},
      {"integration just below critical", Kind::integration, 999'999'999ns, true, Color::yellow,
       " <1.000s>"},
      {"integration at critical", Kind::integration, 1s, true, Color::red, " <1.000s>"},
      {"integration at critical, colour off", Kind::integration, 1s, false, std::nullopt,
       " <1.000s>"},
      {"unit at warn", Kind::unit, 50ms, true, Color::yellow, " <0.050s>"},
      {"unit at critical", Kind::unit, 100ms, true, Color::red, " <0.100s>"},
      {"documentation example, own thresholds", Kind::doc_example, 7ms, true, Color::yellow,
       " <0.007s>"},
      {"documentation example at critical", Kind::doc_example, 9ms, true, Color::red, " <0.009s>"},
      {"unclassified below a minute", Kind::unclassified, 59s, true, std::nullopt, " <59.000s>"},
      {"unclassified just below a minute", Kind::unclassified, 59'999ms, true, std::nullopt,
       " <59.999s>"},
      {"unclassified at a minute", Kind::unclassified, 60s, true, Color::yellow, " <60.000s>"},
      {"unclassified just below two minutes", Kind::unclassified, 119'999ms, true, Color::yellow,
       " <119.999s>"},
      {"unclassified at two minutes", Kind::unclassified, 120s, true, Color::red, " <120.000s>"},
      {"42 ms", Kind::integration, 42ms, true, std::nullopt, " <0.042s>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    const ScenarioEntry e = entry("x", c.kind);
    FormatterConfig config = multi_threaded(c.color);
    config.time_limits = limits;
    const auto r =
        replay_with(rr::make_pretty_formatter, config, {result(e, Outcome::passed, {}, c.time)});
    const std::string suffix =
        c.suffix_color ? colored(*c.suffix_color, c.suffix) : std::string(c.suffix);
    const std::string word = c.color ? colored(Color::green, "ok") : "ok";
    EXPECT_EQ(r.text(), "test x ... " + word + suffix + "\n");
  }

  SCOPED_TRACE("thresholds too large for nanoseconds");
  runner::report::TimeLimits huge;
  huge.integration = {never, never};
  FormatterConfig config = multi_threaded(true);
  config.time_limits = huge;
  const ScenarioEntry e = entry("x");
  const auto r = replay_with(rr::make_pretty_formatter, config,
                             {result(e, Outcome::passed, {}, std::chrono::nanoseconds::max())});
  EXPECT_EQ(r.text(), "test x ... " + colored(Color::green, "ok") + " <9223372036.855s>\n");
}

TEST(PrettyRun, NoTimeSuffixWithoutTimesOrWithoutAReportedTime) {
  FormatterConfig with_limits = multi_threaded();
  with_limits.time_limits = runner::report::TimeLimits{};
  const struct {
    const char* row;
    FormatterConfig config;
    std::optional<std::chrono::nanoseconds> time;
  } cases[] = {
      {"times not reported", multi_threaded(), 2s},
      {"result without a time", with_limits, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    const auto r = replay_with(rr::make_pretty_formatter, c.config,
                               {result(five[0], Outcome::passed, {}, c.time)});
    EXPECT_EQ(r.text(), "test alpha ... ok\n");
  }
}

TEST(PrettyRun, StillRunningNotice) {
  const auto r =
      replay_with(rr::make_pretty_formatter, multi_threaded(), {rr::CheckStillRunning{&five[2]}});
  EXPECT_EQ(r.text(), "test charlie has been running for over 60 seconds\n");
}

// The runs below end with the sections; `head` is everything before them.
std::string run_end_of(const Replayed& r, std::string_view head) {
  const std::string text = r.text();
  EXPECT_EQ(text.substr(0, head.size()), head);
  return text.substr(std::min(head.size(), text.size()));
}

TEST(PrettyRunEnd, OneFailureBlockExactly) {
  Tally tally{.test_count = 5, .passed = 4, .failed = 1, .exec_time = 126ms};
  std::vector<Event> events{rr::RunStarted{5, std::nullopt}};
  for (const auto& e : five) {
    events.emplace_back(rr::CheckStarted{&e});
    events.emplace_back(e.name == "charlie" ? result(e, Outcome::failed, failure_notice)
                                            : result(e, Outcome::passed));
  }
  events.emplace_back(rr::RunEnded{&tally});

  const auto r = replay_with(rr::make_pretty_formatter, FormatterConfig{}, events);

  EXPECT_EQ(run_end_of(r,
                       "\nrunning 5 tests\ntest alpha ... ok\ntest bravo ... ok\n"
                       "test charlie ... FAILED\ntest delta ... ok\ntest echo ... ok\n"),
            "\nfailures:\n"
            "\n"
            "---- charlie stdout ----\n" +
                failure_notice +
                "\n"
                "\nfailures:\n"
                "    charlie\n"
                "\ntest result: FAILED. 4 passed; 1 failed; 0 ignored; 0 measured; "
                "0 filtered out; finished in 0.13s\n\n");
  EXPECT_FALSE(r.ending.error);
}

TEST(PrettyRunEnd, BlocksInArrivalOrderNamesSortedCapturedVerbatim) {
  const ScenarioEntry zeta = entry("zeta");
  const ScenarioEntry beta = entry("beta");
  const std::string first =
      "\nthread 'zeta' (11) failed at crates\\app\\tests\\logging_tests.cpp:80:9:\nno file\n"
      "note: set CORVANE_BACKTRACE=1 to show a backtrace\n";
  const std::string second =
      "mirrored line\n\nthread 'beta' (12) failed at crates\\app\\tests\\logging_tests.cpp:90:9:"
      "\nsize is 3\n";
  Tally tally{.test_count = 2, .failed = 2};
  const auto r = replay_with(rr::make_pretty_formatter, multi_threaded(),
                             {result(zeta, Outcome::failed, first),
                              result(beta, Outcome::failed, second), rr::RunEnded{&tally}});
  EXPECT_EQ(run_end_of(r, "test zeta ... FAILED\ntest beta ... FAILED\n"),
            "\nfailures:\n\n"
            "---- zeta stdout ----\n" +
                first +
                "\n"
                "---- beta stdout ----\n" +
                second +
                "\n"
                "\nfailures:\n    beta\n    zeta\n"
                "\ntest result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; "
                "0 filtered out; finished in 0.00s\n\n");
}

TEST(PrettyRunEnd, SectionsByCaseOfTheRun) {
  const ScenarioEntry late = entry("late");
  const ScenarioEntry broken = entry("broken");
  const ScenarioEntry quiet = entry("quiet");
  const ScenarioEntry Loud = entry("Loud");
  const std::string summary_tail = " measured; 0 filtered out; finished in 0.00s\n\n";
  const struct {
    const char* row;
    bool show_output;
    std::vector<rr::CheckResult> results;
    Tally tally;
    std::string_view sections;
  } cases[] = {
      {"capture off: no block",
       false,
       {result(broken, Outcome::failed)},
       {.test_count = 1, .failed = 1},
       "\nfailures:\n\nfailures:\n    broken\n"},
      {"runner's message follows the captured bytes",
       false,
       {result(broken, Outcome::failed_with_message, "line\n", std::nullopt,
               "check passed unexpectedly")},
       {.test_count = 1, .failed = 1},
       "\nfailures:\n\n---- broken stdout ----\nline\nnote: check passed unexpectedly\n"
       "\nfailures:\n    broken\n"},
      {"time limit has its own section after the failures",
       false,
       {result(late, Outcome::failed_time_limit, "slow\n"), result(broken, Outcome::failed)},
       {.test_count = 2, .failed = 2},
       "\nfailures:\n\nfailures:\n    broken\n"
       "\nfailures (time limit exceeded):\n\n---- late stdout ----\nslow\n\n"
       "\nfailures (time limit exceeded):\n    late\n"},
      {"time limit only: no empty failures section",
       false,
       {result(late, Outcome::failed_time_limit)},
       {.test_count = 1, .failed = 1},
       "\nfailures (time limit exceeded):\n\nfailures (time limit exceeded):\n    late\n"},
      {"successes shown, nothing printed",
       true,
       {result(quiet, Outcome::passed), result(Loud, Outcome::passed)},
       {.test_count = 2, .passed = 2},
       "\nsuccesses:\n\nsuccesses:\n    Loud\n    quiet\n"},
      {"successes shown with output, before the failures",
       true,
       {result(quiet, Outcome::passed, "hello\n"), result(broken, Outcome::failed, "bad\n")},
       {.test_count = 2, .passed = 1, .failed = 1},
       "\nsuccesses:\n\n---- quiet stdout ----\nhello\n\n\nsuccesses:\n    quiet\n"
       "\nfailures:\n\n---- broken stdout ----\nbad\n\n\nfailures:\n    broken\n"},
      {"successes not shown",
       false,
       {result(quiet, Outcome::passed, "hello\n")},
       {.test_count = 1, .passed = 1},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    FormatterConfig config = multi_threaded();
    config.show_output = c.show_output;
    const auto f_out = [&] {
      std::vector<Event> events(c.results.begin(), c.results.end());
      events.emplace_back(rr::RunEnded{&c.tally});
      return replay_with(rr::make_pretty_formatter, config, events);
    }();
    std::string lines;
    for (const auto& res : c.results) {
      lines += "test ";
      lines += res.entry->name;
      lines += res.outcome == Outcome::passed              ? " ... ok\n"
               : res.outcome == Outcome::failed_time_limit ? " ... FAILED (time limit exceeded)\n"
                                                           : " ... FAILED\n";
    }
    const std::string word = c.tally.failed == 0 ? "ok" : "FAILED";
    EXPECT_EQ(run_end_of(f_out, lines), std::string(c.sections) + "\ntest result: " + word + ". " +
                                            std::to_string(c.tally.passed) + " passed; " +
                                            std::to_string(c.tally.failed) +
                                            " failed; 0 ignored; 0" + summary_tail);
    EXPECT_FALSE(f_out.ending.error);
  }
}

TEST(PrettyRunEnd, KeepsItsOwnCopyOfTheCapturedBytes) {
  std::string buffer = "first output\n";
  Tally tally{.test_count = 1, .failed = 1};
  test_support::RecordingOut out;
  const auto f = rr::make_pretty_formatter(out, multi_threaded());
  ASSERT_TRUE(f->on(result(five[0], Outcome::failed, buffer)));
  buffer.assign(buffer.size(), '#');
  ASSERT_TRUE(f->on(rr::RunEnded{&tally}));
  EXPECT_NE(out.text().find("---- alpha stdout ----\nfirst output\n\n"), std::string::npos);
}

TEST(PrettyRunEnd, ColouredSummaryWords) {
  const struct {
    const char* row;
    Tally tally;
    std::string expected;
  } cases[] = {
      {"ok", {.passed = 1}, "\ntest result: " + colored(Color::green, "ok") + ". 1 passed; "},
      {"failed", {.failed = 1}, "\ntest result: " + colored(Color::red, "FAILED") + ". 0 passed; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    const auto r =
        replay_with(rr::make_pretty_formatter, multi_threaded(true), {rr::RunEnded{&c.tally}});
    EXPECT_EQ(r.text().substr(0, c.expected.size()), c.expected);
  }
}

TEST(PrettyRun, BenchmarkOnlyModeReportsEveryCheckAsIgnored) {
  Tally tally{.test_count = 5, .ignored = 5};
  std::vector<Event> events{rr::RunStarted{5, std::nullopt}};
  for (const auto& e : five) events.emplace_back(result(e, Outcome::ignored));
  events.emplace_back(rr::RunEnded{&tally});
  const auto r = replay_with(rr::make_pretty_formatter, multi_threaded(), events);
  EXPECT_EQ(r.text(),
            "\nrunning 5 tests\n"
            "test alpha ... ignored\ntest bravo ... ignored\ntest charlie ... ignored\n"
            "test delta ... ignored\ntest echo ... ignored\n"
            "\ntest result: ok. 0 passed; 0 failed; 5 ignored; 0 measured; 0 filtered out; "
            "finished in 0.00s\n\n");
  EXPECT_FALSE(r.ending.error);
}

TEST(PrettyListing, EntryLinesThenCountLine) {
  const struct {
    const char* row;
    std::size_t listed;
    std::string_view expected;
  } cases[] = {
      {"five", 5,
       "alpha: test\nbravo: test\ncharlie: test\ndelta: test\necho: test\n"
       "\n5 tests, 0 benchmarks\n"},
      {"one", 1, "alpha: test\n\n1 test, 0 benchmarks\n"},
      {"none", 0, "0 tests, 0 benchmarks\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    std::vector<Event> events{rr::ListingStarted{}};
    for (std::size_t i = 0; i < c.listed; ++i) events.emplace_back(rr::EntryListed{&five[i]});
    events.emplace_back(rr::ListingEnded{c.listed, 0, 0});
    // Colour is on to show that a listing never uses it.
    const auto r = replay_with(rr::make_pretty_formatter, multi_threaded(true), events);
    EXPECT_EQ(r.text(), c.expected);
    EXPECT_FALSE(r.ending.error);
  }
}

// The console rows of the format table make the console formats, for a run and a listing;
// a JUnit listing is the pretty one.
TEST(FormatTable, ConsoleRowsMakeTheConsoleFormats) {
  const std::vector<Event> listing{rr::ListingStarted{}, rr::EntryListed{&five[0]},
                                   rr::ListingEnded{1, 0, 0}};
  constexpr std::string_view pretty_listing = "alpha: test\n\n1 test, 0 benchmarks\n";
  constexpr std::string_view terse_listing = "alpha: test\n";
  const struct {
    const rr::FormatRow& row;
    rr::Factory run_format;
    std::string_view listing;
  } cases[] = {
      {rr::format_named("pretty"), rr::make_pretty_formatter, pretty_listing},
      {rr::format_named("terse"), rr::make_terse_formatter, terse_listing},
      {rr::format_named("junit"), rr::make_junit_formatter, pretty_listing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.word);
    EXPECT_EQ(replay_with(c.row.make_listing, FormatterConfig{}, listing).text(), c.listing);
    EXPECT_EQ(c.row.make, c.run_format);
  }
  EXPECT_EQ(&rr::default_format, &rr::format_named("pretty"));
}

TEST(PrettyRun, AFailedWriteEndsTheHookAtOnce) {
  FormatterConfig config = multi_threaded(true);
  config.show_output = true;
  config.time_limits = runner::report::TimeLimits{};
  Tally tally{.test_count = 3, .passed = 1, .failed = 2, .filtered_out = 2, .exec_time = 2s};
  const ScenarioEntry late = entry("late");
  const std::vector<Event> events{
      rr::ListingStarted{},
      rr::EntryListed{&five[0]},
      rr::ListingEnded{1, 0, 0},
      rr::RunStarted{3, 7},
      rr::CheckStarted{&five[0]},
      rr::CheckStillRunning{&five[0]},
      result(five[0], Outcome::passed, "out\n", 600ms),
      result(five[1], Outcome::failed, "bad\n", 20ms),
      result(late, Outcome::failed_time_limit, "slow\n", 3s),
      rr::RunEnded{&tally},
  };
  ASSERT_FALSE(replay_with(rr::make_pretty_formatter, config, events).ending.error);
  expect_each_failed_write_stops(rr::make_pretty_formatter, config, events);
}

}  // namespace
