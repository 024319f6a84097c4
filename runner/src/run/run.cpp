#include "run/run.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "report/console_sections.hpp"
#include "report/events.hpp"
#include "report/outcomes.hpp"
#include "report/run_log.hpp"
#include "run/capture.hpp"
#include "run/console_out.hpp"
#include "run/notice.hpp"
#include "run/select.hpp"
#include "run/workers.hpp"
#include "runner/run.hpp"

namespace runner {
namespace {

using report::Outcome;
using report::Status;
using Clock = std::chrono::steady_clock;

constexpr int failure_status = 101;

int io_error(Io& io, const std::error_code& ec) {
  (void)io.err.write("error: io error when listing tests: " + platform::describe(ec) + "\n");
  return failure_status;
}

int runtime_failure(Io& io, const options::RuntimeFailure& failure) {
  const std::string trace = notice::backtraces_enabled()
                                ? notice::backtrace_text(platform::process::stack_frames())
                                : std::string();
  (void)io.err.write(notice::render("main", failure.where, failure.message, trace));
  return failure_status;
}

/// The run log file: emptied or created at the start, then one line per result or entry.
class RunLog {
 public:
  static std::expected<RunLog, std::error_code> create(const std::string& path_text) {
    const auto path = platform::fs::from_utf8(path_text);
    if (auto made = platform::fs::write_file(path, ""); !made) return std::unexpected(made.error());
    auto file = platform::fs::open_append(path);
    if (!file) return std::unexpected(file.error());
    return RunLog(std::move(*file));
  }

  Status line(std::string_view text) { return file_.write_all(text); }

 private:
  explicit RunLog(platform::fs::AppendFile file) : file_(std::move(file)) {}
  platform::fs::AppendFile file_;
};

/// Starts the checks in order, up to the worker count at a time, and reports each result as
/// it arrives. Only this thread writes the report.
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

  Status run(const std::vector<const ScenarioEntry*>& order) {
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

  report::Tally tally;

 private:
  struct Deadline {
    Clock::time_point at;
    std::size_t slot;
  };

  Status start(std::size_t slot) {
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

  Status wait_for_one() {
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

  Status complete(std::size_t place) {
    --running_;
    const Status reported = report(board_->at(place));
    // Free again only now: the report has read the place's captured bytes.
    free_places_.push_back(place);
    return reported;
  }

  Status report(const Completion& c) {
    done_[c.check] = true;
    const ScenarioEntry& entry = *(*order_)[c.check];
    std::optional<std::string> message;
    Outcome outcome = c.failed ? Outcome::failed : Outcome::passed;
    const ExpectedFailure& expected = entry.expected_failure;
    if (expected.mode != ExpectedFailure::Mode::none) {
      if (!c.failed) {
        outcome = Outcome::failed_with_message;
        message = "the check passed, but it is declared to fail";
      } else if (expected.mode == ExpectedFailure::Mode::expected_with_fragment &&
                 c.message.find(expected.fragment) == std::string::npos) {
        outcome = Outcome::failed_with_message;
        message = "the check failed, but its message lacks the expected text\n  message: \"" +
                  c.message + "\"\n  expected text: \"" + std::string(expected.fragment) + "\"";
      } else {
        outcome = Outcome::passed;
      }
    }
    const auto& limits = options_.time_limits;
    if (outcome == Outcome::passed && limits && limits->fail_on_critical &&
        limits->for_kind(entry.kind).reaches_critical(c.time)) {
      outcome = Outcome::failed_time_limit;
    }
    std::optional<std::chrono::nanoseconds> time;
    if (limits) time = c.time;
    std::optional<std::string_view> message_view;
    if (message) message_view = *message;
    return settle(entry, outcome, time, c.captured, message_view);
  }

  Status settle(const ScenarioEntry& entry, Outcome outcome,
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

int list(std::span<const ScenarioEntry> entries, const options::RunnerOptions& options, Io& io,
         RunLog* log) {
  const Selection selection = select(entries, options);
  // A JUnit listing is the plain listing; listings are never coloured.
  const auto format =
      options.format == options::Format::junit ? options::Format::pretty : options.format;
  const auto formatter = report::make_formatter(format, io.out, report::FormatterConfig{});
  auto status = formatter->on(report::ListingStarted{});
  std::uint64_t ignored = 0;
  for (const ScenarioEntry* entry : selection.entries) {
    if (!status) break;
    status = formatter->on(report::EntryListed{entry});
    if (status && log != nullptr) status = log->line(report::listing_log_line(*entry));
    if (entry->ignored) ++ignored;
  }
  if (status) status = formatter->on(report::ListingEnded{selection.entries.size(), 0, ignored});
  return status ? 0 : io_error(io, status.error());
}

int run_checks(std::span<const ScenarioEntry> entries, const options::RunnerOptions& options,
               Io& io, RunLog* log) {
  const auto started = Clock::now();
  Selection selection = select(entries, options);

  std::optional<std::uint64_t> seed = options.shuffle_seed;
  if (!seed && options.shuffle) {
    seed = io.wall_clock_ns();
    if (!seed) return runtime_failure(io, {"Failed to get system time"});
  }
  if (seed) shuffle(selection.entries, *seed);

  std::size_t workers = 0;
  if (options.test_threads) {
    workers = *options.test_threads;
  } else {
    const auto setting = options::thread_count_setting(io.env);
    if (const auto* failure = std::get_if<options::RuntimeFailure>(&setting)) {
      return runtime_failure(io, *failure);
    }
    if (const auto* count = std::get_if<std::size_t>(&setting)) workers = *count;
  }
  if (workers == 0) workers = std::max<std::size_t>(io.logical_processors, 1);

  const bool capture = !options.no_capture;
  report::FormatterConfig config;
  config.color = options.color == options::ColorMode::always ||
                 (options.color == options::ColorMode::automatic && capture && io.out_is_terminal);
  config.show_output = options.show_output;
  config.multi_threaded = workers > 1;
  config.time_limits = options.time_limits;
  const auto formatter = report::make_formatter(options.format, io.out, config);

  capture::install();
  const WorkerSettings settings{.capture = capture, .after_failed_body = io.after_failed_body};
  Coordinator coordinator(*formatter, log, options, workers, settings, io);
  coordinator.tally.test_count = selection.entries.size();
  coordinator.tally.filtered_out = selection.filtered_out;

  auto status = formatter->on(report::RunStarted{selection.entries.size(), seed});
  if (status) status = coordinator.run(selection.entries);
  if (!status) return io_error(io, status.error());
  coordinator.tally.exec_time = Clock::now() - started;
  const auto success = formatter->on(report::RunEnded{&coordinator.tally});
  if (!success) return io_error(io, success.error());
  return *success ? 0 : failure_status;
}

}  // namespace

int run_with(std::span<const std::string> args, std::span<const ScenarioEntry> entries, Io& io) {
  notice::set_backtraces(options::backtraces_on_setting(io.env));
  auto parsed = options::parse(args, io.env);
  if (std::holds_alternative<options::HelpRequested>(parsed)) {
    const auto written = io.out.write(options::help_text(args.empty() ? "..." : args[0]));
    return written ? 0 : io_error(io, written.error());
  }
  if (const auto* usage = std::get_if<options::UsageError>(&parsed)) {
    (void)io.err.write("error: " + usage->message + "\n");
    return failure_status;
  }
  if (const auto* failure = std::get_if<options::RuntimeFailure>(&parsed)) {
    return runtime_failure(io, *failure);
  }
  const auto& options = std::get<options::RunnerOptions>(parsed);

  std::optional<RunLog> log;
  if (options.logfile) {
    if (auto w = io.out.write("warning: `--logfile` is deprecated"); !w) {
      return io_error(io, w.error());
    }
    auto created = RunLog::create(*options.logfile);
    if (!created) return io_error(io, created.error());
    log.emplace(std::move(*created));
  }
  RunLog* log_ptr = log ? &*log : nullptr;
  return options.list ? list(entries, options, io, log_ptr)
                      : run_checks(entries, options, io, log_ptr);
}

void run(std::span<const std::string> args, std::span<const ScenarioEntry> entries) {
  platform::process::ignore_broken_pipe_signal();
  ConsoleOut out(platform::console::Stream::out);
  ConsoleOut err(platform::console::Stream::err);
  Io io{.out = out,
        .err = err,
        .out_is_terminal = platform::console::is_terminal(platform::console::Stream::out),
        .env = [](std::string_view name) { return platform::process::env(name); },
        .wall_clock_ns = [] { return platform::process::wall_clock_ns(); },
        .logical_processors = platform::process::logical_processors()};
  const int status = run_with(args, entries, io);
  // Checks abandoned by fail-fast may still be running; end without waiting for them.
  if (status != 0) platform::process::exit_now(status);
}

void run(int argc, char** argv, std::span<const ScenarioEntry> entries) {
  run(platform::process::arguments(argc, argv), entries);
}

}  // namespace runner
