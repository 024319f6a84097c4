#include "run/coordinator.hpp"

#include <algorithm>
#include <string>

#include "platform/crash.hpp"
#include "platform/error.hpp"
#include "report/outcomes.hpp"
#include "report/run_log.hpp"
#include "run/judgement.hpp"

namespace runner {

using report::Outcome;
using report::Status;

Status Coordinator::run(const std::vector<const ScenarioEntry*>& order) {
  order_ = &order;
  done_.assign(order.size(), false);
  // A place for every check that can be in flight at once.
  const std::size_t places = std::min(workers_, order.size());
  board_ = std::make_shared<ResultBoard>(places);
  for (std::size_t k = places; k > 0; --k) free_places_.push_back(k - 1);
  for (std::size_t slot = 0; slot < order.size() && !stop_; ++slot) {
    while (running_ >= workers_ && !stop_) {
      if (auto s = wait_for_one(); !s) return s;
    }
    if (stop_) break;
    if (auto s = start(slot); !s) return s;
  }
  while (running_ > 0 && !stop_) {
    if (auto s = wait_for_one(); !s) return s;
  }
  return {};
}

Status Coordinator::start(std::size_t slot) {
  const ScenarioEntry& entry = *(*order_)[slot];
  if (auto s = format_.on(report::CheckStarted{&entry}); !s) return s;
  if (!options_.run_checks || entry.ignored) {
    done_[slot] = true;
    return settle(entry, Outcome::ignored, std::nullopt, {},
                  entry.ignored ? entry.ignore_message : std::nullopt);
  }
  if (!stack_size_read_) {
    // Read when the first worker starts, not before: a run that starts none never reads it.
    settings_.stack_size = options::stack_size_setting(io_.env);
    stack_size_read_ = true;
  }
  const std::size_t place = free_places_.back();
  board_->prepare(place, slot);
  if (auto started = start_check(entry, place, settings_, board_); !started) {
    done_[slot] = true;
    const std::string why = "the check could not start: " + platform::describe(started.error());
    return settle(entry, Outcome::failed_with_message, std::nullopt, {}, why);
  }
  free_places_.pop_back();
  ++running_;
  if (workers_ > 1) deadlines_.push_back({Clock::now() + io_.long_running_after, slot});
  return {};
}

Status Coordinator::wait_for_one() {
  for (;;) {
    while (!deadlines_.empty() && done_[deadlines_.front().slot]) deadlines_.pop_front();
    if (deadlines_.empty()) return complete(board_->take());
    if (auto k = board_->take_until(deadlines_.front().at)) return complete(*k);
    const auto now = Clock::now();
    while (!deadlines_.empty() && deadlines_.front().at <= now) {
      const std::size_t slot = deadlines_.front().slot;
      deadlines_.pop_front();
      if (done_[slot]) continue;
      if (auto s = format_.on(report::CheckStillRunning{(*order_)[slot]}); !s) return s;
    }
  }
}

Status Coordinator::complete(std::size_t place) {
  --running_;
  const bool crashed = board_->at(place).crashed;
  const Status reported = report(board_->at(place));
  if (crashed) {
    // Reported (or failed to be, which ends the run as well): its time bound is met.
    ++crashes;
    platform::crash::settled();
  }
  // Free again only now: the report has read the place's captured bytes.
  free_places_.push_back(place);
  return reported;
}

Status Coordinator::report(const Completion& c) {
  done_[c.check] = true;
  const ScenarioEntry& entry = *(*order_)[c.check];
  const Judgement judged = judge(entry, c, options_.time_limits);
  std::optional<std::chrono::nanoseconds> time;
  if (options_.time_limits) time = c.time;
  std::optional<std::string_view> message;
  if (judged.message) message = *judged.message;
  return settle(entry, judged.outcome, time, c.captured, message);
}

Status Coordinator::settle(const ScenarioEntry& entry, Outcome outcome,
                           std::optional<std::chrono::nanoseconds> time, std::string_view captured,
                           std::optional<std::string_view> message) {
  const report::OutcomeRow& row = report::outcome_row(outcome);
  ++(tally.*row.counter);
  const report::CheckResult result{&entry, outcome, time, captured, message};
  if (log_ != nullptr) {
    if (auto s = log_->line(report::run_log_line(result)); !s) return s;
  }
  if (auto s = format_.on(result); !s) return s;
  if (options_.fail_fast && row.failure) stop_ = true;
  return {};
}

}  // namespace runner
