#include "run/workers.hpp"

#include <exception>
#include <iostream>
#include <optional>
#include <source_location>
#include <string>
#include <utility>

#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "run/capture.hpp"
#include "run/notice.hpp"
#include "runner/failure.hpp"

namespace runner {

void CompletionQueue::push(Completion c) {
  {
    const std::lock_guard lock(mutex_);
    items_.push_back(std::move(c));
  }
  ready_.notify_one();
}

std::optional<Completion> CompletionQueue::pop_until(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_until(lock, deadline, [this] { return !items_.empty(); })) return std::nullopt;
  Completion c = std::move(items_.front());
  items_.pop_front();
  return c;
}

Completion CompletionQueue::pop() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return !items_.empty(); });
  Completion c = std::move(items_.front());
  items_.pop_front();
  return c;
}

namespace {

// Runs the body and turns an abrupt end into a failure notice, written through std::cerr so
// that it lands where the check's own output goes: its capture, or the console.
void run_body(const ScenarioEntry& entry, Completion& done) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::string> message;
  std::source_location where = std::source_location::current();
  platform::process::Frames frames;
  try {
    entry.body();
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
  std::string backtrace;
  if (notice::backtraces_enabled()) {
    // Another exception carries no stack: the catch site's is the best there is.
    if (frames.empty()) frames = platform::process::stack_frames();
    backtrace = platform::process::describe_frames(frames);
  }
  std::cerr << notice::render(entry.name, where, *message, backtrace);
  done.message = std::move(*message);
}

}  // namespace

std::expected<void, std::error_code> start_check(const ScenarioEntry& entry, std::size_t slot,
                                                 const WorkerSettings& settings,
                                                 const std::shared_ptr<CompletionQueue>& queue) {
  const bool capture = settings.capture;
  return platform::thread::spawn_detached(settings.stack_size, std::string(entry.name),
                                          [entry, slot, capture, queue] {
                                            Completion done;
                                            done.slot = slot;
                                            {
                                              std::optional<capture::Scope> scope;
                                              if (capture) scope.emplace(done.captured);
                                              run_body(entry, done);
                                            }
                                            queue->push(std::move(done));
                                          });
}

}  // namespace runner
