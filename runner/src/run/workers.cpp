#include "run/workers.hpp"

#include <exception>
#include <iostream>
#include <optional>
#include <source_location>
#include <string>
#include <utility>

#include "platform/crash.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "platform/thread_exit.hpp"
#include "run/capture.hpp"
#include "run/notice.hpp"
#include "runner/failure.hpp"

namespace runner {

ResultBoard::ResultBoard(std::size_t places) : places_(places), delivered_(places) {}

void ResultBoard::prepare(std::size_t k, std::size_t check) {
  places_[k] = Completion{};
  places_[k].check = check;
}

void ResultBoard::deliver(std::size_t k) noexcept {
  {
    const std::lock_guard lock(mutex_);
    delivered_[(oldest_ + count_) % delivered_.size()] = k;
    ++count_;
  }
  ready_.notify_one();
}

std::size_t ResultBoard::take_locked() noexcept {
  const std::size_t k = delivered_[oldest_];
  oldest_ = (oldest_ + 1) % delivered_.size();
  --count_;
  return k;
}

std::optional<std::size_t> ResultBoard::take_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_until(lock, deadline, [this] { return count_ != 0; })) return std::nullopt;
  return take_locked();
}

std::size_t ResultBoard::take() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return count_ != 0; });
  return take_locked();
}

namespace {

void write_notice(const ScenarioEntry& entry, const std::source_location& where,
                  const std::string& message, const platform::process::Frames& frames) {
  const std::string backtrace =
      notice::backtraces_enabled() ? notice::backtrace_text(frames) : std::string();
  // Through std::cerr, so that it lands where the check's own output goes: its capture, or
  // the console.
  std::cerr << notice::render(entry.name, where, message, backtrace);
}

// What the settling of a crash needs of its check. It lives on the worker's stack, which a
// crashed thread never leaves.
struct CrashContext {
  ResultBoard& board;
  std::size_t k;
  std::string_view name;
  bool capture;
  platform::process::Frames worker{};
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// On the crash layer's own thread, with the worker stopped for good: the check's one result.
void settle_crash(void* context, const platform::crash::Report& report) {
  auto& crash = *static_cast<CrashContext*>(context);
  Completion& done = crash.board.at(crash.k);
  try {
    done.time = std::chrono::steady_clock::now() - crash.start;
    done.failed = true;
    done.crashed = true;
    done.message = notice::crash_message(report.cause, report.meaning, report.address);
    const std::string backtrace =
        notice::backtraces_enabled()
            ? notice::backtrace_text(notice::check_frames(report.frames, crash.worker))
            : std::string();
    const std::string text =
        notice::render_crash(crash.name, report.thread_id, done.message, backtrace);
    if (crash.capture) {
      done.captured += text;
    } else {
      std::cerr << text;
    }
  } catch (...) {
    // Failed and crashed already; the notice is what could not be made.
  }
  crash.board.deliver(crash.k);
}

// Runs the body and turns an abrupt end into a failure notice.
PLATFORM_LETS_THREAD_EXIT_THROUGH void run_body(const ScenarioEntry& entry, Completion& done,
                                                const WorkerSettings& settings,
                                                CrashContext& crash) {
  std::optional<std::string> message;
  std::source_location where = std::source_location::current();
  platform::process::Frames frames;
  // Where the runner's own frames begin, to leave them out of the check's backtrace.
  platform::process::Frames& worker = crash.worker;
  if (notice::backtraces_enabled()) worker = platform::process::stack_frames();
  // After the runner's own stack walk, which is no part of the check's time.
  const auto start = std::chrono::steady_clock::now();
  crash.start = start;
  try {
    entry.body();
#ifdef PLATFORM_HAS_FORCED_UNWIND
  } catch (abi::__forced_unwind&) {
    // The thread is being ended (pthread_exit, cancellation): the unwind must go on, or the
    // C library ends the process. The check has ended abruptly all the same.
    done.time = std::chrono::steady_clock::now() - start;
    done.failed = true;
    done.message = "the check's thread was ended before its body returned";
    try {
      write_notice(entry, std::source_location::current(), done.message, {});
    } catch (...) {
    }
    throw;
#endif
  } catch (const Failure& f) {
    message = f.what();
    where = f.where();
    frames = f.frames();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "the check ended with an exception that is not a std::exception";
  }
  done.time = std::chrono::steady_clock::now() - start;
  if (!message) return;
  done.failed = true;
  done.message = std::move(*message);
  if (settings.after_failed_body != nullptr) settings.after_failed_body();
  // Only a Failure carries the stack of its throw; of any other exception nothing of the
  // check's own is left to show.
  write_notice(entry, where, done.message, notice::check_frames(frames, worker));
}

// The one result of a check: delivered when the worker is done with it, also when what
// follows the body throws or the thread is being ended.
class Delivery {
 public:
  Delivery(ResultBoard& board, std::size_t k) noexcept : board_(board), k_(k) {}
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  ~Delivery() { board_.deliver(k_); }

 private:
  ResultBoard& board_;
  std::size_t k_;
};

PLATFORM_LETS_THREAD_EXIT_THROUGH void run_check(const ScenarioEntry& entry, ResultBoard& board,
                                                 std::size_t k, const WorkerSettings& settings) {
  Completion& done = board.at(k);
  const Delivery delivery(board, k);
  // Ends before the delivery: a crash after it has no result left to give.
  CrashContext crash{.board = board, .k = k, .name = entry.name, .capture = settings.capture};
  const platform::crash::Guard guard(entry.name, settle_crash, &crash);
  try {
    std::optional<capture::Scope> scope;
    if (settings.capture) scope.emplace(done.captured);
    run_body(entry, done, settings, crash);
#ifdef PLATFORM_HAS_FORCED_UNWIND
  } catch (abi::__forced_unwind&) {
    throw;
#endif
  } catch (...) {
    // Only a failed body has work after it (its notice); the check is failed, with what
    // could be recorded of it.
    done.failed = true;
  }
}

}  // namespace

std::expected<void, std::error_code> start_check(const ScenarioEntry& entry, std::size_t k,
                                                 const WorkerSettings& settings,
                                                 const std::shared_ptr<ResultBoard>& board) {
  return platform::thread::spawn_detached(
      settings.stack_size, std::string(entry.name),
      [entry, k, settings, board] { run_check(entry, *board, k, settings); });
}

}  // namespace runner
