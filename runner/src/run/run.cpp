#include "run/run.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include "platform/crash.hpp"
#include "platform/error.hpp"
#include "platform/process.hpp"
#include "report/events.hpp"
#include "report/run_log.hpp"
#include "run/capture.hpp"
#include "run/console_out.hpp"
#include "run/coordinator.hpp"
#include "run/notice.hpp"
#include "run/run_log_file.hpp"
#include "run/select.hpp"
#include "run/workers.hpp"
#include "runner/run.hpp"

namespace runner {
namespace {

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

int list(std::span<const ScenarioEntry> entries, const options::RunnerOptions& options, Io& io,
         RunLog* log) {
  const Selection selection = select(entries, options);
  // Each format says which listing it writes; listings are never coloured.
  const auto formatter = options.format->make_listing(io.out, report::FormatterConfig{});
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
  const auto formatter = options.format->make(io.out, config);

  capture::install();
  // Without it a crash ends the process as it always did; the run needs nothing else of it.
  static_cast<void>(platform::crash::enable(io.crash_bound));
  const WorkerSettings settings{.capture = capture, .after_failed_body = io.after_failed_body};
  Coordinator coordinator(*formatter, log, options, workers, settings, io);
  coordinator.tally.test_count = selection.entries.size();
  coordinator.tally.filtered_out = selection.filtered_out;

  auto status = formatter->on(report::RunStarted{selection.entries.size(), seed});
  if (status) status = coordinator.run(selection.entries);
  coordinator.tally.exec_time = Clock::now() - started;
  // What a crashed thread holds may keep the summary from being written.
  if (coordinator.crashes > 0) platform::crash::bound_the_end();
  if (status) status = formatter->on(report::RunEnded{&coordinator.tally});
  if (!status) return io_error(io, status.error());
  return coordinator.tally.succeeded() ? 0 : failure_status;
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
  // With a standard stream closed and nothing to stand in for it, the next file opened would
  // receive what is meant for the stream; and there is no stream left to say so on.
  if (!platform::process::prepare_surroundings()) platform::process::exit_now(failure_status);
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
