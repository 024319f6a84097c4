// What the Formatter contract asks of every row of the format table, whichever format it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "recording_out.hpp"
#include "report/events.hpp"
#include "report/formats.hpp"

namespace {

namespace rr = runner::report;

// Runs of every size, with and without a seed, under every setting a format reads.
std::vector<rr::FormatterConfig> configs() {
  std::vector<rr::FormatterConfig> all;
  for (const bool flag : {false, true}) {
    all.push_back({.color = flag, .show_output = !flag, .multi_threaded = flag});
  }
  all.push_back({.time_limits = rr::TimeLimits{}});
  return all;
}
constexpr rr::RunStarted starts[] = {
    {.test_count = 0},
    {.test_count = 1},
    {.test_count = 5, .shuffle_seed = 42},
};

// A report that cannot be written (a closed pipe, a full device) must end the run before any
// check runs, and the run starts no check before RunStarted has been written.
TEST(FormatTable, EveryFormatWritesOnRunStarted) {
  for (const rr::FormatRow& row : rr::format_table) {
    for (const rr::FormatterConfig& config : configs()) {
      for (const rr::RunStarted& start : starts) {
        SCOPED_TRACE(std::string(row.word) + ", " + std::to_string(start.test_count) + " tests");
        test_support::RecordingOut out;
        const auto formatter = row.make(out, config);
        ASSERT_TRUE(formatter->on(start));
        EXPECT_FALSE(out.text().empty());

        test_support::RecordingOut closed;
        closed.fail_at = 0;
        const auto failing = row.make(closed, config);
        const rr::Status status = failing->on(start);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), std::make_error_code(std::errc::broken_pipe));
      }
    }
  }
}

// A field left out of a designated initialiser is its zero: a new format's test names only
// the fields it sets, and must see what the zeros would show.
TEST(FormatTable, AnEventsLeftOutFieldsAreZeros) {
  for (const rr::FormatRow& row : rr::format_table) {
    SCOPED_TRACE(row.word);
    const auto shown = [&row](const auto& event, bool listing) {
      test_support::RecordingOut out;
      const auto formatter = (listing ? row.make_listing : row.make)(out, {});
      EXPECT_TRUE(formatter->on(event));
      return out.text();
    };
    EXPECT_EQ(shown(rr::RunStarted{}, false),
              shown(rr::RunStarted{.test_count = 0, .shuffle_seed = std::nullopt}, false));
    EXPECT_EQ(shown(rr::ListingEnded{}, true),
              shown(rr::ListingEnded{.tests = 0, .benchmarks = 0, .ignored = 0}, true));
  }
}

}  // namespace
