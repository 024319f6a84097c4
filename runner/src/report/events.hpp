#pragma once
// The report events, in firing order, and the interface every format implements.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "report/out.hpp"
#include "report/time_limits.hpp"
#include "runner/entry.hpp"

namespace runner::report {

enum class Outcome { passed, failed, failed_with_message, ignored, failed_time_limit };

struct ListingStarted {};
struct EntryListed {
  const ScenarioEntry* entry = nullptr;
};
/// The kind word of a listed entry. This program registers no benchmark entries, so every
/// entry lists as a test.
inline constexpr std::string_view listed_kind = "test";
struct ListingEnded {
  std::uint64_t tests = 0;
  std::uint64_t benchmarks = 0;
  std::uint64_t ignored = 0;
};

struct RunStarted {
  std::uint64_t test_count = 0;
  std::optional<std::uint64_t> shuffle_seed = std::nullopt;
};
struct CheckStarted {
  const ScenarioEntry* entry = nullptr;
};
struct CheckStillRunning {
  const ScenarioEntry* entry = nullptr;
};
/// One settled result. `message` is set for failed_with_message (the runner's message) and
/// for ignored (the entry's ignore message, when it has one). `captured` is what the check
/// wrote while captured, raw bytes, not necessarily valid UTF-8.
struct CheckResult {
  const ScenarioEntry* entry = nullptr;
  Outcome outcome = Outcome::passed;
  std::optional<std::chrono::nanoseconds> time = std::nullopt;
  std::string_view captured = {};
  std::optional<std::string_view> message = std::nullopt;
};

struct Tally {
  std::uint64_t test_count = 0;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t ignored = 0;
  std::uint64_t measured = 0;
  std::uint64_t filtered_out = 0;
  std::chrono::nanoseconds exec_time{0};

  /// True when no check failed: the run's verdict, which its exit status and every format's
  /// run end show.
  [[nodiscard]] constexpr bool succeeded() const noexcept { return failed == 0; }
};
struct RunEnded {
  const Tally* tally = nullptr;
};

/// Hooks in firing order. Views live for the call only; a format that keeps them copies.
/// A failed write ends the hook with its error; the caller stops the run or listing there.
/// Every format writes on RunStarted, which comes before the first check starts, so that a
/// report that cannot be written (a closed pipe, a full device) ends the run before any check
/// has run.
class Formatter {
 public:
  virtual ~Formatter() = default;
  [[nodiscard]] virtual Status on(const ListingStarted&) = 0;
  [[nodiscard]] virtual Status on(const EntryListed&) = 0;
  [[nodiscard]] virtual Status on(const ListingEnded&) = 0;
  [[nodiscard]] virtual Status on(const RunStarted&) = 0;
  [[nodiscard]] virtual Status on(const CheckStarted&) = 0;
  [[nodiscard]] virtual Status on(const CheckStillRunning&) = 0;
  [[nodiscard]] virtual Status on(const CheckResult&) = 0;
  [[nodiscard]] virtual Status on(const RunEnded&) = 0;
};

/// Writes nothing for any event, so that a format overrides only the events it shows (and
/// RunStarted, which every format writes on).
class FormatterBase : public Formatter {
 public:
  [[nodiscard]] Status on(const ListingStarted&) override { return {}; }
  [[nodiscard]] Status on(const EntryListed&) override { return {}; }
  [[nodiscard]] Status on(const ListingEnded&) override { return {}; }
  [[nodiscard]] Status on(const RunStarted&) override { return {}; }
  [[nodiscard]] Status on(const CheckStarted&) override { return {}; }
  [[nodiscard]] Status on(const CheckStillRunning&) override { return {}; }
  [[nodiscard]] Status on(const CheckResult&) override { return {}; }
  [[nodiscard]] Status on(const RunEnded&) override { return {}; }
};

/// What a format needs to know of the run besides the events.
struct FormatterConfig {
  bool color = false;           ///< the colour decision of the run
  bool show_output = false;     ///< --show-output
  bool multi_threaded = false;  ///< more than one worker thread
  std::optional<TimeLimits> time_limits = std::nullopt;
};

}  // namespace runner::report
