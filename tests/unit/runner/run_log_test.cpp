// The run log file's line for each outcome of a result.

#include "report/run_log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "console_replay.hpp"

namespace {

using namespace std::chrono_literals;
using console_replay::entry;
using console_replay::result;
using runner::report::Outcome;

struct LogLineCase {
  const char* row;
  Outcome outcome;
  std::optional<std::string_view> message;
  std::optional<std::chrono::nanoseconds> time;
  std::string_view expected;
};

// Every result has captured output too, which the log never shows.
constexpr LogLineCase log_line_cases[] = {
    {"passed", Outcome::passed, std::nullopt, std::nullopt, "ok alpha\n"},
    {"passed with a time", Outcome::passed, std::nullopt, 42ms, "ok alpha <0.042s>\n"},
    {"failed", Outcome::failed, std::nullopt, std::nullopt, "failed alpha\n"},
    {"failed with a message", Outcome::failed_with_message, "did not fail", 1500ms,
     "failed: did not fail alpha <1.500s>\n"},
    {"ignored", Outcome::ignored, std::nullopt, std::nullopt, "ignored alpha\n"},
    {"ignored with a message", Outcome::ignored, "needs a share", std::nullopt,
     "ignored: needs a share alpha\n"},
    {"time limit", Outcome::failed_time_limit, std::nullopt, 2s,
     "failed (time limit exceeded) alpha <2.000s>\n"},
};

TEST(RunLogLine, WordMessageNameAndTime) {
  const runner::ScenarioEntry alpha = entry("alpha");
  for (const auto& c : log_line_cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(runner::report::run_log_line(result(alpha, c.outcome, "out\n", c.time, c.message)),
              c.expected);
  }
}

}  // namespace
