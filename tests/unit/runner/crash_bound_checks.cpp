// A check program for crash_bound_test.py: the time bound of a run with a crash, which each
// crash's report starts again and the end of the run starts once more, and which a run without
// a crash never has. It runs as the real program does but for a bound short enough to test and
// an end of its own after the run: that end takes a lock that one check dies holding, and
// waits well past the bound when a check asked it to.
//
// `crash_bound_checks --crash-catching` says whether this build catches crashes.

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/crash.hpp"
#include "platform/process.hpp"
#include "run/console_out.hpp"
#include "run/run.hpp"

namespace {

constexpr std::chrono::milliseconds bound{2000};
// Far enough past the bound that a run the bound ended cannot pass for one it left alone.
constexpr std::chrono::milliseconds past_the_bound = 3 * bound;

std::mutex end_lock;
std::atomic<bool> slow_end{false};
int* volatile nowhere = nullptr;

[[gnu::noinline]] void write_through_null() {
  *nowhere = 1;
}

void passes() {
  std::cout << "nothing wrong here\n";
}

void null_write() {
  std::cout << "about to write through a null pointer\n";
  write_through_null();
  std::cout << "not reached\n";
}

void outlasts_the_bound() {
  std::this_thread::sleep_for(past_the_bound);
}

void asks_for_a_slow_end() {
  slow_end = true;
}

void crashes_holding_the_end_lock() {
  std::cout << "about to crash holding the lock the end needs\n";
  end_lock.lock();
  write_through_null();
}

constexpr runner::Kind unit = runner::Kind::unit;
const runner::ScenarioEntry entries[] = {
    {.name = "passes", .kind = unit, .body = passes},
    {.name = "null_write", .kind = unit, .body = null_write},
    {.name = "outlasts_the_bound", .kind = unit, .body = outlasts_the_bound},
    {.name = "asks_for_a_slow_end", .kind = unit, .body = asks_for_a_slow_end},
    {.name = "crashes_holding_the_end_lock", .kind = unit, .body = crashes_holding_the_end_lock},
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = platform::process::arguments(argc, argv);
  if (args.size() == 2 && args[1] == "--crash-catching") {
    std::cout << (platform::crash::available() ? "available\n" : "not available\n");
    return 0;
  }
  if (!platform::process::prepare_surroundings()) return 101;
  runner::ConsoleOut out(platform::console::Stream::out);
  runner::ConsoleOut err(platform::console::Stream::err);
  runner::Io io{.out = out,
                .err = err,
                .env = [](std::string_view name) { return platform::process::env(name); },
                .wall_clock_ns = [] { return platform::process::wall_clock_ns(); },
                .logical_processors = platform::process::logical_processors(),
                .crash_bound = bound};
  const int status = runner::run_with(args, entries, io);
  // The program's own end, as a static destructor or an exit handler might have it.
  if (slow_end) std::this_thread::sleep_for(past_the_bound);
  { const std::lock_guard lock(end_lock); }
  platform::process::exit_now(status);
}
