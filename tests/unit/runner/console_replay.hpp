#pragma once
// Event sequences for the console formats: synthetic entries, event builders and a replay
// that stops at the first failed hook, as the runner does.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "recording_out.hpp"
#include "report/events.hpp"
#include "report_replay.hpp"
#include "runner/entry.hpp"

namespace console_replay {

namespace report = runner::report;
using namespace std::chrono_literals;

using report_replay::Event;

/// An integration check named `name`, like the program's own.
inline runner::ScenarioEntry entry(std::string_view name,
                                   runner::Kind kind = runner::Kind::integration) {
  runner::ScenarioEntry e;
  e.name = name;
  e.kind = kind;
  return e;
}

/// A result of `e`; `captured` must outlive the replay.
inline report::CheckResult result(const runner::ScenarioEntry& e, report::Outcome outcome,
                                  std::string_view captured = {},
                                  std::optional<std::chrono::nanoseconds> time = std::nullopt,
                                  std::optional<std::string_view> message = std::nullopt) {
  return report::CheckResult{&e, outcome, time, captured, message};
}

/// How a replay ended: the error of the hook that failed, if one did.
struct Ending {
  std::optional<std::error_code> error;
};

/// Hands every event to `f` in order and stops at the first hook that fails.
inline Ending replay(report::Formatter& f, const std::vector<Event>& events) {
  const auto r = report_replay::replay(f, events);
  if (!r) return {r.error()};
  return {};
}

/// The events of a run in which every entry of `entries` passes, in order, with one worker's
/// started events; `tally` must outlive the replay.
inline std::vector<Event> passing_run(const std::vector<runner::ScenarioEntry>& entries,
                                      report::Tally& tally) {
  tally.test_count = entries.size();
  tally.passed = entries.size();
  std::vector<Event> events{report::RunStarted{entries.size(), std::nullopt}};
  for (const auto& e : entries) {
    events.emplace_back(report::CheckStarted{&e});
    events.emplace_back(result(e, report::Outcome::passed));
  }
  events.emplace_back(report::RunEnded{&tally});
  return events;
}

/// A formatter factory of report/formats.hpp.
using Factory = std::unique_ptr<report::Formatter> (*)(report::Out&,
                                                       const report::FormatterConfig&);

/// Counts the writes tried on `inner`, failed ones included.
class CountingOut final : public report::Out {
 public:
  explicit CountingOut(report::Out& inner) : inner_(inner) {}
  report::Status write(std::string_view piece) override {
    ++attempts;
    return inner_.write(piece);
  }
  report::Status write_colored(report::Color c, std::string_view piece) override {
    ++attempts;
    return inner_.write_colored(c, piece);
  }
  std::size_t attempts = 0;

 private:
  report::Out& inner_;
};

/// What a replay wrote, how many writes it tried, and how it ended.
struct Replayed {
  test_support::RecordingOut out;
  std::size_t attempts = 0;
  Ending ending;
  [[nodiscard]] std::string text() const { return out.text(); }
};

/// Replays `events` through a fresh formatter from `make`, the sink failing from write
/// `fail_at` on when that is set.
inline Replayed replay_with(Factory make, const report::FormatterConfig& config,
                            const std::vector<Event>& events,
                            std::optional<std::size_t> fail_at = std::nullopt) {
  Replayed r;
  r.out.fail_at = fail_at;
  CountingOut counting(r.out);
  const auto f = make(counting, config);
  r.ending = replay(*f, events);
  r.attempts = counting.attempts;
  return r;
}

/// Fails each write of the replay of `events` in turn, and checks that the formatter stops
/// right there: what came before is written, nothing after is tried, the error comes back.
inline void expect_each_failed_write_stops(Factory make, const report::FormatterConfig& config,
                                           const std::vector<Event>& events) {
  const auto full = replay_with(make, config, events);
  ASSERT_GT(full.out.pieces.size(), 10u);
  for (std::size_t k = 0; k < full.out.pieces.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "write " << k << " fails: " << full.out.pieces[k]);
    const auto r = replay_with(make, config, events, k);
    EXPECT_EQ(r.out.pieces,
              std::vector<std::string>(full.out.pieces.begin(),
                                       full.out.pieces.begin() + static_cast<std::ptrdiff_t>(k)));
    EXPECT_EQ(r.attempts, k + 1) << "writes went on after the failed one";
    EXPECT_EQ(r.ending.error, std::make_error_code(std::errc::broken_pipe));
  }
}

/// `piece` as RecordingOut shows a coloured write of it.
inline std::string colored(report::Color c, std::string_view piece) {
  std::string s(report::sgr(c));
  s += piece;
  s += report::sgr_reset;
  return s;
}

}  // namespace console_replay
