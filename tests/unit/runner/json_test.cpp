#include <chrono>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "recording_out.hpp"
#include "report/formats.hpp"
#include "report_replay.hpp"

namespace {

using namespace std::chrono_literals;
using namespace runner::report;
using runner::Kind;
using runner::ScenarioEntry;

using report_replay::Event;
using report_replay::replay;

FormatterConfig config(bool show_output, bool color = false) {
  FormatterConfig c;
  c.show_output = show_output;
  c.color = color;
  return c;
}

constexpr std::string_view source_path = R"(crates\app\tests\logging_tests.cpp)";
constexpr ScenarioEntry alpha{.name = "alpha",
                              .source_path = source_path,
                              .start_line = 27,
                              .start_col = 4,
                              .end_line = 27,
                              .end_col = 9,
                              .kind = Kind::integration};
constexpr ScenarioEntry beta{.name = "beta", .kind = Kind::integration};
constexpr ScenarioEntry parked{.name = "parked",
                               .ignored = true,
                               .ignore_message = R"(not "yet")",
                               .source_path = source_path,
                               .start_line = 101,
                               .start_col = 4,
                               .end_line = 101,
                               .end_col = 10,
                               .kind = Kind::integration};

constexpr Tally two_passed{.test_count = 2, .passed = 2, .filtered_out = 3, .exec_time = 1500us};
constexpr Tally none_selected{.test_count = 0, .filtered_out = 5, .exec_time = 2s};
constexpr Tally mixed{.test_count = 4, .passed = 1, .failed = 2, .ignored = 1, .exec_time = 42ms};

struct JsonRunCase {
  std::string_view row;
  bool show_output;
  std::vector<Event> events;
  std::string_view expected;
};

std::vector<JsonRunCase> json_run_cases() {
  return {
      {"passing, output hidden, no times",
       false,
       {RunStarted{2, {}}, CheckStarted{&alpha},
        CheckResult{&alpha, Outcome::passed, {}, "mirrored\n", {}}, CheckStarted{&beta},
        CheckResult{&beta, Outcome::passed, {}, "", {}}, RunEnded{&two_passed}},
       R"({ "type": "suite", "event": "started", "test_count": 2 }
{ "type": "test", "event": "started", "name": "alpha" }
{ "type": "test", "name": "alpha", "event": "ok" }
{ "type": "test", "event": "started", "name": "beta" }
{ "type": "test", "name": "beta", "event": "ok" }
{ "type": "suite", "event": "ok", "passed": 2, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 3, "exec_time": 0.0015 }
)"},
      {"passing, output shown",
       true,
       {CheckResult{&alpha, Outcome::passed, {}, "mirrored\n", {}},
        CheckResult{&beta, Outcome::passed, {}, "", {}}},
       R"({ "type": "test", "name": "alpha", "event": "ok", "stdout": "mirrored\n" }
{ "type": "test", "name": "beta", "event": "ok" }
)"},
      {"failure output escaped and repaired",
       false,
       {CheckResult{
            &alpha, Outcome::failed, {}, "say \"hi\" C:\\x\t\x1b[0m\x7f caf\xc3\xa9 \xff\n", {}},
        CheckResult{&beta, Outcome::failed, {}, "", {}}},
       "{ \"type\": \"test\", \"name\": \"alpha\", \"event\": \"failed\", \"stdout\": "
       R"("say \"hi\" C:\\x\t\u001b[0m\u007f caf)"
       "\xc3\xa9 \xef\xbf\xbd\\n\" }\n"
       R"({ "type": "test", "name": "beta", "event": "failed" }
)"},
      {"times, messages and reasons",
       false,
       {RunStarted{4, {}}, CheckStarted{&alpha}, CheckStillRunning{&alpha},
        CheckResult{&alpha, Outcome::passed, 42ms, "", {}}, CheckStarted{&parked},
        CheckResult{&parked, Outcome::ignored, 0ns, "", parked.ignore_message},
        CheckResult{&beta, Outcome::failed_with_message, 2s, "out\n", "did not fail\nat all"},
        CheckResult{&beta, Outcome::failed_time_limit, 1500ms, "slow\n", {}}, RunEnded{&mixed}},
       R"({ "type": "suite", "event": "started", "test_count": 4 }
{ "type": "test", "event": "started", "name": "alpha" }
{ "type": "test", "event": "timeout", "name": "alpha" }
{ "type": "test", "name": "alpha", "event": "ok", "exec_time": 0.042 }
{ "type": "test", "event": "started", "name": "parked" }
{ "type": "test", "name": "parked", "event": "ignored", "message": "not \"yet\"" }
{ "type": "test", "name": "beta", "event": "failed", "exec_time": 2, "stdout": "out\n", "message": "did not fail\nat all" }
{ "type": "test", "name": "beta", "event": "failed", "exec_time": 1.5, "stdout": "slow\n", "reason": "time limit exceeded" }
{ "type": "suite", "event": "failed", "passed": 1, "failed": 2, "ignored": 1, "measured": 0, "filtered_out": 0, "exec_time": 0.042 }
)"},
      {"empty selection",
       false,
       {RunStarted{0, {}}, RunEnded{&none_selected}},
       R"({ "type": "suite", "event": "started", "test_count": 0 }
{ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 5, "exec_time": 2 }
)"},
      {"shuffled",
       false,
       {RunStarted{5, 18446744073709551615u}},
       R"({ "type": "suite", "event": "started", "test_count": 5, "shuffle_seed": 18446744073709551615 }
)"},
      {"listing",
       false,
       {ListingStarted{}, EntryListed{&alpha}, EntryListed{&parked}, ListingEnded{2, 0, 1}},
       R"({ "type": "suite", "event": "discovery" }
{ "type": "test", "event": "discovered", "name": "alpha", "ignore": false, "ignore_message": "", "source_path": "crates\\app\\tests\\logging_tests.cpp", "start_line": 27, "start_col": 4, "end_line": 27, "end_col": 9 }
{ "type": "test", "event": "discovered", "name": "parked", "ignore": true, "ignore_message": "not \"yet\"", "source_path": "crates\\app\\tests\\logging_tests.cpp", "start_line": 101, "start_col": 4, "end_line": 101, "end_col": 10 }
{ "type": "suite", "event": "completed", "tests": 2, "benchmarks": 0, "total": 2, "ignored": 1 }
)"},
      {"listing end with benchmarks",
       false,
       {ListingEnded{2, 3, 0}},
       R"({ "type": "suite", "event": "completed", "tests": 2, "benchmarks": 3, "total": 5, "ignored": 0 }
)"},
  };
}

TEST(JsonFormatter, WritesEachRecordWholeInOneWrite) {
  for (const auto& c : json_run_cases()) {
    SCOPED_TRACE(c.row);
    test_support::RecordingOut out;
    const auto f = make_json_formatter(out, config(c.show_output));
    ASSERT_TRUE(replay(*f, c.events));
    EXPECT_EQ(out.text(), c.expected);
    for (const auto& piece : out.pieces) {
      EXPECT_EQ(piece.find('\n'), piece.size() - 1) << piece;
    }
  }
}

TEST(JsonFormatter, NeverColours) {
  test_support::RecordingOut out;
  const auto f = make_json_formatter(out, config(false, true));
  ASSERT_TRUE(replay(
      *f, {RunStarted{2, {}}, CheckResult{&alpha, Outcome::failed, {}, "", {}}, RunEnded{&mixed}}));
  EXPECT_EQ(out.text().find('\x1b'), std::string::npos);
}

TEST(JsonFormatter, RunEndReportsAFailedWrite) {
  test_support::RecordingOut out;
  out.fail_at = 0;
  const auto f = make_json_formatter(out, {});
  const auto r = f->on(RunEnded{&two_passed});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::broken_pipe);
}

}  // namespace
