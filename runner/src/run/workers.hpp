#pragma once
// Check bodies on worker threads of their own, and the board that brings their ends back to
// the coordinating thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "runner/entry.hpp"

namespace runner {

/// How a check body ended, as its worker thread saw it.
struct Completion {
  std::size_t check = 0;  ///< the caller's number for the check
  bool failed = false;    ///< the body ended abruptly
  bool crashed = false;   ///< by a crash of its thread (failed too)
  std::string message;    ///< the failure message when it did
  std::string captured;   ///< what it printed, failure notice included (when captured)
  std::chrono::nanoseconds time{0};
};

/// One place per check in flight, where its worker leaves the result. The places exist
/// before any check starts, so handing a result over never allocates and cannot fail: every
/// started check gives exactly one result, whatever happens after its body.
class ResultBoard {
 public:
  explicit ResultBoard(std::size_t places);

  /// Empties place `k` for a check numbered `check` that is about to start.
  void prepare(std::size_t k, std::size_t check);
  /// Place `k` as its worker fills it.
  [[nodiscard]] Completion& at(std::size_t k) noexcept { return places_[k]; }
  /// Hands place `k` to the coordinator and wakes it.
  void deliver(std::size_t k) noexcept;
  /// The place of the oldest result handed over; waits for one until `deadline` and gives
  /// nothing if none came.
  [[nodiscard]] std::optional<std::size_t> take_until(
      std::chrono::steady_clock::time_point deadline);
  /// The place of the oldest result handed over, waiting as long as it takes.
  [[nodiscard]] std::size_t take();

 private:
  [[nodiscard]] std::size_t take_locked() noexcept;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Completion> places_;
  // A ring of the places handed over and not yet taken: a place is handed over at most once
  // before it is taken, so it never holds more than there are places.
  std::vector<std::size_t> delivered_;
  std::size_t oldest_ = 0;
  std::size_t count_ = 0;
};

struct WorkerSettings {
  bool capture = true;
  std::size_t stack_size = 2 * 1024 * 1024;
  /// For tests: called on the worker after a body has failed, where rendering its notice
  /// could fail too (an allocation, say).
  void (*after_failed_body)() = nullptr;
};

/// Starts `entry`'s body on a fresh thread named after it, with its result going to place
/// `k` of `board`. The thread keeps what it needs (a copy of the entry, a share of the board),
/// so it may outlive the caller's run.
[[nodiscard]] std::expected<void, std::error_code> start_check(
    const ScenarioEntry& entry, std::size_t k, const WorkerSettings& settings,
    const std::shared_ptr<ResultBoard>& board);

}  // namespace runner
