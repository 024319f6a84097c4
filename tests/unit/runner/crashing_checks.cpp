// A check program whose checks die in each way a thread can, for crash_test.py: the runner
// must report each as failed and still run the others. It runs as the real program does but
// for its report, which goes through a lock that one check takes before it dies, and a time
// bound short enough to test.
//
// `crashing_checks --crash-catching` says whether this build catches crashes. With
// CRASHING_REPORT set, the report crashes the coordinating thread at its first FAILED; with
// STALLING_SUMMARY set, it stops for good at its summary line, as if what a crashed thread holds
// kept it from being written.

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crash.hpp"
#include "platform/process.hpp"
#include "run/console_out.hpp"
#include "run/run.hpp"
#include "runner/failure.hpp"

namespace {

std::mutex report_lock;

// The report behind a lock that a check can take.
class LockedOut final : public runner::report::Out {
 public:
  explicit LockedOut(runner::report::Out& inner) : inner_(inner) {}
  runner::report::Status write(std::string_view piece) override {
    const std::lock_guard lock(report_lock);
    crash_on_failed(piece);
    stall_at_summary(piece);
    return inner_.write(piece);
  }
  runner::report::Status write_colored(runner::report::Color c, std::string_view piece) override {
    const std::lock_guard lock(report_lock);
    crash_on_failed(piece);
    stall_at_summary(piece);
    return inner_.write_colored(c, piece);
  }

 private:
  static void crash_on_failed(std::string_view piece);
  static void stall_at_summary(std::string_view piece);
  runner::report::Out& inner_;
};

int* volatile nowhere = nullptr;
volatile int zero = 0;
volatile int seven = 7;

[[gnu::noinline]] void write_through_null() {
  *nowhere = 1;
}

// Without end, as far as the compiler can tell: `nowhere` stays null.
[[gnu::noinline]] int recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth < 0 && nowhere != nullptr) return frame[0];
  return recurse(depth + 1) + frame[0];
}

void LockedOut::crash_on_failed(std::string_view piece) {
  if (std::getenv("CRASHING_REPORT") != nullptr && piece.find("FAILED") != piece.npos) {
    write_through_null();
  }
}

void LockedOut::stall_at_summary(std::string_view piece) {
  if (std::getenv("STALLING_SUMMARY") != nullptr && piece.find("test result:") != piece.npos) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

void passes() {
  std::cout << "nothing wrong here\n";
}

void fails() {
  throw runner::Failure("an ordinary failure");
}

void null_write() {
  std::cout << "about to write through a null pointer\n";
  write_through_null();
  std::cout << "not reached\n";  // and no tail call, whose frame a backtrace would miss
}

void stack_overflow() {
  std::cout << "about to recurse without end\n";
  static_cast<void>(recurse(0));
}

void aborts() {
  std::cout << "about to abort\n";
  std::abort();
}

void terminates() {
  std::cout << "about to terminate\n";
  std::terminate();
}

void divides_by_zero() {
  std::cout << "about to divide by zero\n";
  volatile int result = seven / zero;
  static_cast<void>(result);
}

void illegal_instruction() {
  std::cout << "about to run an illegal instruction\n";
  __builtin_trap();
}

#ifdef _WIN32
// An exception of no kind that crash catching knows is left to the filter that was there
// before it, as if crash catching had never started.
constexpr DWORD unknown_exception = 0xE0C0FFEE;

void raises_an_exception_of_no_known_kind() {
  std::cout << "about to raise an exception of no known kind\n";
  ::RaiseException(unknown_exception, 0, 0, nullptr);
}

LONG WINAPI filter_before_crash_catching(EXCEPTION_POINTERS* pointers) {
  const std::string_view said =
      pointers->ExceptionRecord->ExceptionCode == unknown_exception
          ? "the filter from before crash catching got the exception\n"
          : "the filter from before crash catching got another exception\n";
  DWORD written = 0;
  static_cast<void>(::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), said.data(),
                                static_cast<DWORD>(said.size()), &written, nullptr));
  ::TerminateProcess(::GetCurrentProcess(), 77);
  return EXCEPTION_CONTINUE_SEARCH;
}
#endif

#ifndef _WIN32
void bus_error() {
  std::cout << "about to read past the end of a mapped file\n";
  std::FILE* file = std::tmpfile();
  void* mapped = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, ::fileno(file), 0);
  if (mapped == MAP_FAILED) throw runner::Failure("no mapping");
  static_cast<void>(*static_cast<volatile char*>(mapped));
}
#endif

#ifndef _WIN32
// This worker's signal stack, and whether the page below it, in the same mapping, begins with
// the check's name (where the crash record keeps it).
void shows_its_signal_stack() {
  stack_t stack{};
  if (::sigaltstack(nullptr, &stack) != 0 || (stack.ss_flags & SS_DISABLE) != 0) {
    throw runner::Failure("no signal stack");
  }
  const auto low = reinterpret_cast<std::uintptr_t>(stack.ss_sp);
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    fields >> std::hex >> start >> dash >> end;
    if (start <= low && low < end) {
      const std::string_view name = "shows_its_signal_stack";
      const bool named =
          start + page <= low && low + stack.ss_size <= end &&
          std::memcmp(reinterpret_cast<const char*>(low - page), name.data(), name.size() + 1) == 0;
      std::cout << "signal stack of " << stack.ss_size << " bytes, "
                << (named ? "after the record's page\n" : "not after the record's page\n");
      return;
    }
  }
  throw runner::Failure("the signal stack is in no mapping");
}

// A crash while errno holds EINTR, which the handler's own writes leave as it is.
void crashes_after_an_interrupted_call() {
  std::cout << "about to crash with errno at EINTR\n";
  errno = EINTR;
  write_through_null();
  std::cout << "not reached\n";
}

// The status of the thread named `name`, once it sleeps (within 10 s).
void show_sleeping_thread(std::string_view name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::filesystem::path tasks("/proc/self/task");
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
      std::ifstream comm(task.path() / "comm");
      std::string line;
      if (!std::getline(comm, line) || line != name) continue;
      std::ifstream status(task.path() / "status");
      std::string state;
      std::string blocked;
      while (std::getline(status, line)) {
        if (line.starts_with("State:")) state = line;
        if (line.starts_with("SigBlk:")) blocked = line;
      }
      if (state.find("(sleeping)") == std::string::npos) continue;
      std::cout << state << "\n" << blocked << "\n";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw runner::Failure("no sleeping thread " + std::string(name));
}

// The thread of check null_write, which crashed before in the same run: parked for good.
void shows_the_parked_thread() {
  show_sleeping_thread("null_write");
}

// The crash layer's watch thread, which has no crash to time: it waits.
void shows_the_watch_thread() {
  show_sleeping_thread("crash watch");
}

// Every pipe of this process but the standard streams is closed in a program it starts.
void leaves_no_pipe_to_a_child() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (fd <= 2 || !target.starts_with("pipe:")) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC) == 0) {
      throw runner::Failure("descriptor " + std::to_string(fd) + " (" + target +
                            ") is left open in a child");
    }
  }
}
#endif

#ifdef __GLIBC__
// A write into an inaccessible page placed `below` bytes under the lowest address of this
// worker's stack (negative: the last byte of the page that ends that far under it).
void fault_below_the_stack(std::ptrdiff_t below) {
  pthread_attr_t attr;
  void* low = nullptr;
  std::size_t size = 0;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) throw runner::Failure("no stack");
  const bool known = ::pthread_attr_getstack(&attr, &low, &size) == 0;
  ::pthread_attr_destroy(&attr);
  if (!known) throw runner::Failure("no stack");
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t edge = reinterpret_cast<std::uintptr_t>(low) -
                              static_cast<std::uintptr_t>(below < 0 ? -below : below);
  const std::uintptr_t start = below < 0 ? edge - page : edge;
  void* const placed = ::mmap(reinterpret_cast<void*>(start), page, PROT_NONE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (placed != reinterpret_cast<void*>(start)) throw runner::Failure("the place is taken");
  std::cout << "about to write under the stack\n";
  *reinterpret_cast<volatile char*>(below < 0 ? edge - 1 : edge) = 1;
}

// Exactly the farthest fault under the stack that still counts as its overflow.
void faults_a_mebibyte_under_its_stack() {
  fault_below_the_stack(std::ptrdiff_t{1} << 20);
}

// One byte farther: no overflow.
void faults_farther_than_a_mebibyte_under_its_stack() {
  fault_below_the_stack(-(std::ptrdiff_t{1} << 20));
}
#endif

#if defined(__linux__) && defined(__x86_64__)
// Says that the frame it crashes in has its return address at an address that cannot be read,
// so that the unwinder crashes in its turn while it records the first crash.
extern "C" void crash_with_unreadable_stack();
asm(R"(
  .pushsection .text
  .type crash_with_unreadable_stack, @function
crash_with_unreadable_stack:
  .cfi_startproc
  .cfi_def_cfa %rbx, 16
  movl $16, %ebx
  movl $1, 0
  .cfi_endproc
  .size crash_with_unreadable_stack, .-crash_with_unreadable_stack
  .popsection
)");

void crashes_where_its_stack_cannot_be_read_under_a_name_longer_than_a_notice_keeps() {
  std::cout << "about to crash where the stack cannot be read\n";
  crash_with_unreadable_stack();
}
#endif

#ifdef __x86_64__
// Crashes on a one-byte instruction (hlt, privileged): the frame must name its own line, not
// the one before or after it.
void runs_a_privileged_instruction() {
  std::cout << "about to run a privileged instruction\n";
  asm volatile("hlt");
  std::cout << "not reached\n";
}
#endif

// Runs for longer than the run's bound after a crash: once the crash is reported, its bound is
// no limit on the checks that follow.
void outlasts_the_bound() {
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
}

void crashes_holding_the_report_lock() {
  std::cout << "about to crash holding the report's lock\n";
  report_lock.lock();
  write_through_null();
}

constexpr runner::Kind unit = runner::Kind::unit;
const runner::ScenarioEntry entries[] = {
    {.name = "passes", .kind = unit, .body = passes},
    {.name = "fails", .kind = unit, .body = fails},
    {.name = "null_write", .kind = unit, .body = null_write},
    {.name = "stack_overflow", .kind = unit, .body = stack_overflow},
    {.name = "aborts", .kind = unit, .body = aborts},
    {.name = "terminates", .kind = unit, .body = terminates},
    {.name = "divides_by_zero", .kind = unit, .body = divides_by_zero},
    {.name = "illegal_instruction", .kind = unit, .body = illegal_instruction},
#ifdef _WIN32
    {.name = "raises_an_exception_of_no_known_kind",
     .kind = unit,
     .body = raises_an_exception_of_no_known_kind},
#else
    {.name = "bus_error", .kind = unit, .body = bus_error},
#endif
    {.name = "crashes_holding_the_report_lock",
     .kind = unit,
     .body = crashes_holding_the_report_lock},
    {.name = "outlasts_the_bound", .kind = unit, .body = outlasts_the_bound},
#ifndef _WIN32
    {.name = "shows_its_signal_stack", .kind = unit, .body = shows_its_signal_stack},
    {.name = "crashes_after_an_interrupted_call",
     .kind = unit,
     .body = crashes_after_an_interrupted_call},
    {.name = "shows_the_parked_thread", .kind = unit, .body = shows_the_parked_thread},
    {.name = "shows_the_watch_thread", .kind = unit, .body = shows_the_watch_thread},
    {.name = "leaves_no_pipe_to_a_child", .kind = unit, .body = leaves_no_pipe_to_a_child},
#endif
#ifdef __GLIBC__
    {.name = "faults_a_mebibyte_under_its_stack",
     .kind = unit,
     .body = faults_a_mebibyte_under_its_stack},
    {.name = "faults_farther_than_a_mebibyte_under_its_stack",
     .kind = unit,
     .body = faults_farther_than_a_mebibyte_under_its_stack},
#endif
#if defined(__linux__) && defined(__x86_64__)
    {.name = "crashes_where_its_stack_cannot_be_read_under_a_name_longer_than_a_notice_keeps",
     .kind = unit,
     .body = crashes_where_its_stack_cannot_be_read_under_a_name_longer_than_a_notice_keeps},
#endif
#ifdef __x86_64__
    {.name = "runs_a_privileged_instruction", .kind = unit, .body = runs_a_privileged_instruction},
#endif
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = platform::process::arguments(argc, argv);
  if (args.size() == 2 && args[1] == "--crash-catching") {
    std::cout << (platform::crash::available() ? "available\n" : "not available\n");
    return 0;
  }
  if (!platform::process::prepare_surroundings()) return 101;
#ifdef _WIN32
  static_cast<void>(::SetUnhandledExceptionFilter(filter_before_crash_catching));
#endif
  runner::ConsoleOut console(platform::console::Stream::out);
  LockedOut out(console);
  runner::ConsoleOut err(platform::console::Stream::err);
  runner::Io io{.out = out,
                .err = err,
                .env = [](std::string_view name) { return platform::process::env(name); },
                .wall_clock_ns = [] { return platform::process::wall_clock_ns(); },
                .logical_processors = platform::process::logical_processors(),
                .crash_bound = std::chrono::milliseconds(2000)};
  const int status = runner::run_with(args, entries, io);
  platform::process::exit_now(status);
}
