#pragma once
// The time limits of a run, which the reports show and the run enforces: the report's own
// type, which the options above it fill in from the command line and the settings.

#include <chrono>
#include <cstdint>

#include "runner/entry.hpp"

namespace runner::report {

/// Warn and critical durations of one kind of check, in whole milliseconds. A time reaches a
/// threshold when it is at least that long, so a time exactly at it counts.
struct ThresholdPair {
  std::uint64_t warn_ms;
  std::uint64_t critical_ms;

  [[nodiscard]] constexpr bool reaches_warn(std::chrono::nanoseconds time) const noexcept {
    return reaches(time, warn_ms);
  }
  [[nodiscard]] constexpr bool reaches_critical(std::chrono::nanoseconds time) const noexcept {
    return reaches(time, critical_ms);
  }

 private:
  // Compared exactly for any value: t >= ms * 10^6 exactly when floor(t / 10^6) >= ms, and
  // no product can overflow.
  static constexpr bool reaches(std::chrono::nanoseconds time, std::uint64_t threshold_ms) {
    if (time.count() < 0) return threshold_ms == 0;
    const auto whole_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(time).count());
    return whole_ms >= threshold_ms;
  }
};

struct TimeLimits {
  bool fail_on_critical = false;
  ThresholdPair unit{50, 100};
  ThresholdPair integration{500, 1000};
  ThresholdPair doc_example{500, 1000};

  /// The pair that applies to a kind; unclassified checks always use 60 s and 120 s.
  [[nodiscard]] ThresholdPair for_kind(Kind kind) const noexcept {
    switch (kind) {
      case Kind::unit:
        return unit;
      case Kind::integration:
        return integration;
      case Kind::doc_example:
        return doc_example;
      case Kind::unclassified:
        break;
    }
    return {60'000, 120'000};
  }
};

}  // namespace runner::report
