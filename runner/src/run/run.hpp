#pragma once
// The runner with its surroundings passed in, so that tests can drive it in process.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "options/options.hpp"
#include "report/out.hpp"
#include "runner/entry.hpp"

namespace runner {

/// What the runner reads and writes besides its arguments and entries.
struct Io {
  report::Out& out;  ///< the report, help and listings
  report::Out& err;  ///< usage errors, failure notices and the io error message
  bool out_is_terminal = false;
  options::EnvLookup env;
  /// Nanoseconds since the Unix epoch; nothing when the clock reads earlier.
  std::function<std::optional<std::uint64_t>()> wall_clock_ns;
  std::size_t logical_processors = 1;
  /// How long a check runs before the long-running notice, with several workers.
  std::chrono::nanoseconds long_running_after = std::chrono::seconds(60);
  /// How long the run may take, after a crash, to report it and, after the last check, to end;
  /// the last resort ends it then. Only the first run of a process sets it.
  std::chrono::milliseconds crash_bound = std::chrono::seconds(10);
  /// For tests: called on a worker after a check body has failed, where rendering its
  /// notice could fail too.
  void (*after_failed_body)() = nullptr;
};

/// Parses `args` and prints the help, reports a usage error, lists or runs `entries`.
/// Returns the exit status: 0, or 101 for every failure.
[[nodiscard]] int run_with(std::span<const std::string> args,
                           std::span<const ScenarioEntry> entries, Io& io);

}  // namespace runner
