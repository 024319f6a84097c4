// The pieces the console formats share: thresholds, counts and results sections.

#include "report/console_sections.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "console_replay.hpp"

namespace {

using namespace std::chrono_literals;
namespace rr = runner::report;

// Each row is a threshold tried as the warn time of a pair and as its critical time.
TEST(ThresholdPairReaches, ExactAtTheThresholdForEveryMagnitude) {
  constexpr auto max_ms = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* row;
    std::chrono::nanoseconds time;
    std::uint64_t threshold_ms;
    bool expected;
  } cases[] = {
      {"equal", 500ms, 500, true},
      {"a nanosecond short", 500ms - 1ns, 500, false},
      {"above", 501ms, 500, true},
      {"zero threshold", 0ns, 0, true},
      {"threshold beyond any duration", std::chrono::nanoseconds::max(), max_ms, false},
      {"threshold whose nanoseconds wrap to a small number", 1s, 18'446'744'073'710ull, false},
      {"negative time", -1ns, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    const runner::report::ThresholdPair as_warn{c.threshold_ms, max_ms};
    const runner::report::ThresholdPair as_critical{0, c.threshold_ms};
    EXPECT_EQ(as_warn.reaches_warn(c.time), c.expected);
    EXPECT_EQ(as_critical.reaches_critical(c.time), c.expected);
  }
}

TEST(ListingCountLine, PluralOnlyForOtherThanOne) {
  const struct {
    std::uint64_t tests, benchmarks;
    std::string_view expected;
  } cases[] = {
      {0, 0, "0 tests, 0 benchmarks\n"},
      {1, 1, "1 test, 1 benchmark\n"},
      {5, 2, "5 tests, 2 benchmarks\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(rr::listing_count_line(c.tests, c.benchmarks), c.expected);
  }
}

TEST(ResultsSection, RepairsInvalidTextAndSortsNamesByByte) {
  const runner::ScenarioEntry lower = console_replay::entry("zebra");
  const runner::ScenarioEntry upper = console_replay::entry("Zebra");
  const runner::ScenarioEntry accented = console_replay::entry("\xc3\xa9tude");
  const std::vector<rr::RecordedResult> list = {
      {&lower, "ok\xff\xfe!\n", std::nullopt},
      {&accented, "", std::nullopt},
      {&upper, "\xe2\x82", std::nullopt},
  };
  test_support::RecordingOut out;
  ASSERT_TRUE(rr::write_results_section(out, "failures", list));
  EXPECT_EQ(out.text(),
            "\nfailures:\n\n"
            "---- zebra stdout ----\nok\xef\xbf\xbd\xef\xbf\xbd!\n\n"
            "---- Zebra stdout ----\n\xef\xbf\xbd\n"
            "\nfailures:\n    Zebra\n    zebra\n    \xc3\xa9tude\n");
}

}  // namespace
