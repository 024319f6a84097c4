#pragma once
// The coordinating thread of a run: it starts the checks in order, up to the worker count at
// a time, and settles and reports each result as it arrives. Only this thread writes the
// report.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "options/options.hpp"
#include "report/events.hpp"
#include "run/run.hpp"
#include "run/run_log_file.hpp"
#include "run/workers.hpp"
#include "runner/entry.hpp"

namespace runner {

class Coordinator {
 public:
  Coordinator(report::Formatter& format, RunLog* log, const options::RunnerOptions& options,
              std::size_t workers, WorkerSettings settings, Io& io)
      : format_(format),
        log_(log),
        options_(options),
        workers_(workers),
        settings_(settings),
        io_(io) {}

  /// Runs `order` and reports every result; stops at the first failed write, or after the
  /// first failure with fail-fast. The entries must outlive the call.
  [[nodiscard]] report::Status run(const std::vector<const ScenarioEntry*>& order);

  /// The counts of the run; the caller fills in what the selection and the clock know.
  report::Tally tally;
  /// The checks of the run whose threads crashed.
  std::size_t crashes = 0;

 private:
  using Clock = std::chrono::steady_clock;
  struct Deadline {
    Clock::time_point at;
    std::size_t slot;
  };

  [[nodiscard]] report::Status start(std::size_t slot);
  [[nodiscard]] report::Status wait_for_one();
  [[nodiscard]] report::Status complete(std::size_t place);
  [[nodiscard]] report::Status report(const Completion& c);
  [[nodiscard]] report::Status settle(const ScenarioEntry& entry, report::Outcome outcome,
                                      std::optional<std::chrono::nanoseconds> time,
                                      std::string_view captured,
                                      std::optional<std::string_view> message);

  report::Formatter& format_;
  RunLog* log_;
  const options::RunnerOptions& options_;
  std::size_t workers_;
  WorkerSettings settings_;
  bool stack_size_read_ = false;
  Io& io_;
  std::shared_ptr<ResultBoard> board_;
  std::vector<std::size_t> free_places_;
  const std::vector<const ScenarioEntry*>* order_ = nullptr;
  std::vector<bool> done_;
  std::deque<Deadline> deadlines_;
  std::size_t running_ = 0;
  bool stop_ = false;
};

}  // namespace runner
