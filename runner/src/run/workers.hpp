#pragma once
// Check bodies on worker threads of their own, and the queue that brings their ends back to
// the coordinating thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "runner/entry.hpp"

namespace runner {

/// How a check body ended, as its worker thread saw it.
struct Completion {
  std::size_t slot = 0;  ///< the caller's number for the check
  bool failed = false;   ///< the body ended abruptly
  std::string message;   ///< the failure message when it did
  std::string captured;  ///< what it printed, failure notice included (when captured)
  std::chrono::nanoseconds time{0};
};

/// A queue of completions, pushed by workers and taken by one coordinating thread.
class CompletionQueue {
 public:
  void push(Completion c);
  /// The oldest completion; waits for one until `deadline` and gives nothing if none came.
  [[nodiscard]] std::optional<Completion> pop_until(std::chrono::steady_clock::time_point deadline);
  /// The oldest completion, waiting as long as it takes.
  [[nodiscard]] Completion pop();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Completion> items_;
};

struct WorkerSettings {
  bool capture = true;
  std::size_t stack_size = 2 * 1024 * 1024;
};

/// Starts `entry`'s body on a fresh thread named after it. The thread keeps what it needs
/// (a copy of the entry, a share of the queue), so it may outlive the caller's run.
[[nodiscard]] std::expected<void, std::error_code> start_check(
    const ScenarioEntry& entry, std::size_t slot, const WorkerSettings& settings,
    const std::shared_ptr<CompletionQueue>& queue);

}  // namespace runner
