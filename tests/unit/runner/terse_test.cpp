// The terse report and listing, replayed from event sequences.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "console_replay.hpp"
#include "report/formats.hpp"

namespace {

using namespace console_replay;
using runner::ScenarioEntry;
using runner::report::Color;
using runner::report::FormatterConfig;
using runner::report::Outcome;
using runner::report::Tally;
namespace rr = runner::report;

const std::vector<ScenarioEntry> five = {entry("alpha"), entry("bravo"), entry("charlie"),
                                         entry("delta"), entry("echo")};

std::string summary(const Tally& t, std::string_view elapsed = "0.00") {
  return "\ntest result: " + std::string(t.failed == 0 ? "ok" : "FAILED") + ". " +
         std::to_string(t.passed) + " passed; " + std::to_string(t.failed) + " failed; " +
         std::to_string(t.ignored) + " ignored; 0 measured; " + std::to_string(t.filtered_out) +
         " filtered out; finished in " + std::string(elapsed) + "s\n\n";
}

// Appending, not "literal" + string: GCC 12 at -O3 warns falsely about the latter.
std::string numbered(std::string_view prefix, int i) {
  std::string s(prefix);
  s += std::to_string(i);
  return s;
}

TEST(TerseRun, FailureAsTheThirdOfFive) {
  const std::string notice =
      "\nthread 'charlie' (31) failed at crates\\app\\tests\\logging_tests.cpp:57:5:\n"
      "expected 2 archives, found 1\n"
      "note: set CORVANE_BACKTRACE=1 to show a backtrace\n";
  Tally tally{.test_count = 5, .passed = 4, .failed = 1, .exec_time = 126ms};
  std::vector<Event> events{rr::RunStarted{5, std::nullopt}};
  for (const auto& e : five) {
    events.emplace_back(rr::CheckStarted{&e});
    events.emplace_back(e.name == "charlie" ? result(e, Outcome::failed, notice)
                                            : result(e, Outcome::passed));
  }
  events.emplace_back(rr::RunEnded{&tally});

  const auto r = replay_with(rr::make_terse_formatter, FormatterConfig{}, events);

  EXPECT_EQ(r.text(),
            "\nrunning 5 tests\n.. 2/5\ncharlie --- FAILED\n.."
            "\nfailures:\n\n---- charlie stdout ----\n" +
                notice + "\n\nfailures:\n    charlie\n" + summary(tally, "0.13"));
  EXPECT_FALSE(r.ending.error);
}

TEST(TerseRun, ProgressLines) {
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back(numbered("check_", i));
  std::vector<ScenarioEntry> entries;
  for (const auto& n : names) entries.push_back(entry(n));
  const auto results = [&](std::size_t count, std::size_t failing_at) {
    std::vector<Event> events{rr::RunStarted{count, std::nullopt}};
    for (std::size_t i = 0; i < count; ++i) {
      events.emplace_back(result(entries[i], i == failing_at ? Outcome::failed : Outcome::passed));
    }
    return events;
  };
  const std::string line(87, '.');
  const struct {
    const char* row;
    std::vector<Event> events;
    std::string after_header;
  } cases[] = {
      {"200 passing", results(200, 200),
       line + " 87/200\n" + line + " 174/200\n" + std::string(26, '.')},
      {"failure first: no marker before it", results(2, 0), "check_0 --- FAILED\n."},
      {"failure resets the line, counts as written", results(90, 0),
       "check_0 --- FAILED\n" + line + " 88/90\n.."},
      {"failure mid-line ends it and starts the count again", results(92, 2),
       ".. 2/92\ncheck_2 --- FAILED\n" + line + " 90/92\n.."},
      {"failure right after a full line", results(89, 87), line + " 87/89\ncheck_87 --- FAILED\n."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    const auto r = replay_with(rr::make_terse_formatter, FormatterConfig{}, c.events);
    const std::string text = r.text();
    const auto header_end = text.find('\n', 1) + 1;
    EXPECT_EQ(text.substr(header_end), c.after_header);
  }
}

TEST(TerseRun, StillRunningNoticeKeepsTheLineCount) {
  std::vector<std::string> names;
  for (int i = 0; i < 88; ++i) names.push_back(numbered("c", i));
  std::vector<ScenarioEntry> entries;
  for (const auto& n : names) entries.push_back(entry(n));
  std::vector<Event> events;
  for (std::size_t i = 0; i < 86; ++i) events.emplace_back(result(entries[i], Outcome::passed));
  events.emplace_back(rr::CheckStillRunning{&entries[87]});
  events.emplace_back(result(entries[86], Outcome::passed));
  events.emplace_back(result(entries[87], Outcome::passed));
  auto config = FormatterConfig{};
  config.multi_threaded = true;

  const auto f_events = [&] {
    std::vector<Event> all{rr::RunStarted{88, std::nullopt}};
    all.insert(all.end(), events.begin(), events.end());
    return all;
  }();
  const auto r = replay_with(rr::make_terse_formatter, config, f_events);

  EXPECT_EQ(r.text(), "\nrunning 88 tests\n" + std::string(86, '.') +
                          "test c87 has been running for over 60 seconds\n. 87/88\n.");
}

TEST(TerseRun, ColoursOfTheCharactersAndTheFailureWord) {
  const std::vector<Event> events{rr::RunStarted{3, std::nullopt}, result(five[0], Outcome::passed),
                                  result(five[1], Outcome::ignored),
                                  result(five[2], Outcome::failed)};
  const struct {
    const char* row;
    bool color;
    std::string expected;
  } cases[] = {
      {"colour on", true,
       "\nrunning 3 tests\n" + colored(Color::green, ".") + colored(Color::yellow, "i") +
           " 2/3\ncharlie --- " + colored(Color::red, "FAILED") + "\n"},
      {"colour off", false, "\nrunning 3 tests\n.i 2/3\ncharlie --- FAILED\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    FormatterConfig config;
    config.color = c.color;
    EXPECT_EQ(replay_with(rr::make_terse_formatter, config, events).text(), c.expected);
  }
}

TEST(TerseRunEnd, SectionsAndTheLoneIgnoreMessage) {
  const ScenarioEntry late = entry("late");
  const ScenarioEntry quiet = entry("quiet");
  const ScenarioEntry Loud = entry("Loud");
  const struct {
    const char* row;
    bool show_output;
    std::vector<rr::CheckResult> results;
    Tally tally;
    std::string after_results;
  } cases[] = {
      {"time limit: failure line, heading twice and no name",
       false,
       {result(quiet, Outcome::passed), result(late, Outcome::failed_time_limit, "slow\n", 3s)},
       {.test_count = 2, .passed = 1, .failed = 1},
       ". 1/2\nlate --- FAILED\n\nfailures:\n\nfailures:\n" + summary({.passed = 1, .failed = 1})},
      {"successes shown, nothing printed",
       true,
       {result(quiet, Outcome::passed), result(Loud, Outcome::passed)},
       {.test_count = 2, .passed = 2},
       "..\nsuccesses:\n\nsuccesses:\n    Loud\n    quiet\n" + summary({.passed = 2})},
      {"benchmark-only: all ignored",
       false,
       {result(quiet, Outcome::ignored), result(Loud, Outcome::ignored)},
       {.test_count = 2, .ignored = 2},
       "ii" + summary({.ignored = 2})},
      {"one selected, ignored with a message",
       false,
       {result(quiet, Outcome::ignored, {}, std::nullopt, "needs a share")},
       {.test_count = 1, .ignored = 1},
       "i" + summary({.ignored = 1}) + "test: quiet, ignore_message: needs a share\n\n"},
      {"one selected, ignored without a message",
       false,
       {result(quiet, Outcome::ignored)},
       {.test_count = 1, .ignored = 1},
       "i" + summary({.ignored = 1})},
      {"two selected, one ignored with a message",
       false,
       {result(quiet, Outcome::ignored, {}, std::nullopt, "needs a share"),
        result(Loud, Outcome::passed)},
       {.test_count = 2, .passed = 1, .ignored = 1},
       "i." + summary({.passed = 1, .ignored = 1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    FormatterConfig config;
    config.show_output = c.show_output;
    config.time_limits = runner::report::TimeLimits{};
    std::vector<Event> events{rr::RunStarted{c.tally.test_count, std::nullopt}};
    events.insert(events.end(), c.results.begin(), c.results.end());
    events.emplace_back(rr::RunEnded{&c.tally});
    const auto r = replay_with(rr::make_terse_formatter, config, events);
    const std::string header = "\nrunning " + std::to_string(c.tally.test_count) +
                               (c.tally.test_count == 1 ? " test\n" : " tests\n");
    EXPECT_EQ(r.text(), header + c.after_results);
    EXPECT_FALSE(r.ending.error);
  }
}

TEST(TerseListing, EntryLinesOnly) {
  const struct {
    const char* row;
    std::size_t listed;
    std::string_view expected;
  } cases[] = {
      {"five", 5, "alpha: test\nbravo: test\ncharlie: test\ndelta: test\necho: test\n"},
      {"none", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    std::vector<Event> events{rr::ListingStarted{}};
    for (std::size_t i = 0; i < c.listed; ++i) events.emplace_back(rr::EntryListed{&five[i]});
    events.emplace_back(rr::ListingEnded{c.listed, 0, 0});
    FormatterConfig config;
    config.color = true;
    EXPECT_EQ(replay_with(rr::make_terse_formatter, config, events).text(), c.expected);
  }
}

TEST(TerseRun, AFailedWriteEndsTheHookAtOnce) {
  FormatterConfig config;
  config.color = true;
  config.show_output = true;
  Tally tally{.test_count = 1, .failed = 2, .ignored = 1};
  const std::vector<Event> events{
      rr::ListingStarted{},
      rr::EntryListed{&five[0]},
      rr::ListingEnded{1, 0, 0},
      rr::RunStarted{1, std::nullopt},
      rr::CheckStillRunning{&five[0]},
      result(five[0], Outcome::passed, "out\n"),
      result(five[1], Outcome::failed, "bad\n"),
      result(five[2], Outcome::ignored, {}, std::nullopt, "why"),
      rr::RunEnded{&tally},
  };
  ASSERT_FALSE(replay_with(rr::make_terse_formatter, config, events).ending.error);
  expect_each_failed_write_stops(rr::make_terse_formatter, config, events);
}

}  // namespace
