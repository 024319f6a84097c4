// The runner in process, with synthetic entries: outcomes, capture, failure notices, workers,
// order, fail-fast, time limits, the run log file and output errors.

#include <gtest/gtest.h>

#ifdef __GLIBC__
#include <pthread.h>
#endif

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <new>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "recording_out.hpp"
#include "replaced_stream.hpp"
#include "run/notice.hpp"
#include "run/run.hpp"
#include "run/select.hpp"
#include "runner/failure.hpp"
#include "temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using runner::ScenarioEntry;

// The line and column of the failure in `fails_loudly`, for the position in its notice: the
// line as written here, the column as the compiler gives it.
std::uint32_t fail_line = 0;
std::uint32_t fail_column = 0;

void passes() {}
void prints_and_passes() {
  // std::endl puts its line feed alone, a write of one character.
  std::cout << "seen only on request" << std::endl;
}
void fails_loudly() {
  std::cout << "to stdout\n";
  std::cerr << "to stderr\n";
  fail_line = __LINE__ + 1;
  const runner::Failure failure("boom");
  fail_column = failure.where().column();
  throw failure;
}
void fails_quietly() {
  throw runner::Failure("quiet failure");
}
void throws_other() {
  throw std::logic_error("not a check failure");
}
void sleeps_20ms() {
  std::this_thread::sleep_for(20ms);
}

// Two bodies whose ends come in a fixed order whatever the scheduler does: `waits` ends only
// once the report holds the result of `releases` (the test sets the flag from the report), or
// after ten seconds, so that a runner that never reports it fails instead of hanging.
std::atomic<bool> released{false};
void releases() {}
void waits() {
  for (int i = 0; i < 10'000 && !released; ++i) std::this_thread::sleep_for(1ms);
}

// Three bodies that fail at the same moment.
std::atomic<int> arrived{0};
void fails_together() {
  ++arrived;
  while (arrived < 3) std::this_thread::sleep_for(1ms);
  throw runner::Failure("together");
}

// A body that outlives its run, until the test lets it go.
std::atomic<bool> let_go{false};
void lingers() {
  while (!let_go) std::this_thread::sleep_for(1ms);
}

ScenarioEntry entry(std::string_view name, void (*body)(),
                    runner::Kind kind = runner::Kind::integration) {
  return {.name = name, .kind = kind, .body = body};
}

class Harness {
 public:
  test_support::RecordingOut out;
  test_support::RecordingOut err;
  std::map<std::string, std::string, std::less<>> env;
  std::set<std::string, std::less<>> asked;
  std::chrono::nanoseconds long_running_after = 60s;
  std::size_t logical_processors = 4;
  void (*after_failed_body)() = nullptr;

  int run(std::vector<std::string> args, std::span<const ScenarioEntry> entries) {
    runner::notice::reset_hint();
    args.insert(args.begin(), "prog");
    runner::Io io{.out = out,
                  .err = err,
                  .out_is_terminal = false,
                  .env = [this](std::string_view name) -> std::optional<std::string> {
                    asked.emplace(name);
                    const auto it = env.find(name);
                    if (it == env.end()) return std::nullopt;
                    return it->second;
                  },
                  .wall_clock_ns = [] { return std::optional<std::uint64_t>(42); },
                  .logical_processors = logical_processors,
                  .long_running_after = long_running_after,
                  .after_failed_body = after_failed_body};
    return runner::run_with(args, entries, io);
  }
};

// Thread identifiers and elapsed times differ from run to run.
std::string masked(std::string text) {
  text = std::regex_replace(text, std::regex(R"(' \([0-9]+\) failed at)"), "' (TID) failed at");
  return std::regex_replace(text, std::regex(R"(finished in [0-9]+\.[0-9]{2}s)"), "finished in T");
}

std::string sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start + 1));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

// The lines that begin with `prefix` (result lines: "test " and a " ... " in them).
std::string lines_starting(const std::string& text, std::string_view prefix) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    const bool result_line = prefix != "test " || line.find(" ... ") != std::string::npos;
    if (line.rfind(prefix, 0) == 0 && result_line) out += line + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

TEST(Run, AFailureIsReportedWithItsCapturedOutputAndNoticeAndDoesNotStopTheOthers) {
  Harness h;
  const ScenarioEntry entries[] = {entry("a_fails", fails_loudly), entry("b_passes", passes)};
  EXPECT_EQ(h.run({"--test-threads", "1"}, entries), 101);
  const std::string position = "tests\\unit\\runner\\run_test.cpp:" + std::to_string(fail_line) +
                               ":" + std::to_string(fail_column) + ":\n";
  const std::string expected =
      "\nrunning 2 tests\n"
      "test a_fails ... FAILED\n"
      "test b_passes ... ok\n"
      "\nfailures:\n"
      "\n---- a_fails stdout ----\n"
      "to stdout\nto stderr\n"
      "\nthread 'a_fails' (TID) failed at " +
      position;
  const std::string text = masked(h.out.text());
  ASSERT_EQ(text.substr(0, expected.size()), expected) << text;
  // Then the message, the hint, and the rest of the report.
  const std::string rest = text.substr(text.find(":\nboom\n"));
  EXPECT_EQ(rest,
            ":\nboom\n"
            "note: set CORVANE_BACKTRACE=1 to show a backtrace\n"
            "\n"
            "\nfailures:\n"
            "    a_fails\n"
            "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in T\n\n");
  EXPECT_EQ(h.err.text(), "");
}

TEST(Run, OutputOfPassingChecksIsShownOnlyOnRequestAndNotAtAllWithCaptureOff) {
  const ScenarioEntry entries[] = {entry("prints", prints_and_passes)};
  {
    Harness h;
    EXPECT_EQ(h.run({}, entries), 0);
    EXPECT_EQ(h.out.text().find("seen only on request"), std::string::npos);
  }
  {
    Harness h;
    EXPECT_EQ(h.run({"--show-output"}, entries), 0);
    EXPECT_NE(h.out.text().find("\nsuccesses:\n\n---- prints stdout ----\nseen only on request\n"
                                "\n\nsuccesses:\n    prints\n"),
              std::string::npos)
        << h.out.text();
  }
}

TEST(Run, WithCaptureOffAFailureHasNoBlock) {
  Harness h;
  const ScenarioEntry entries[] = {entry("quiet", fails_quietly)};
  EXPECT_EQ(h.run({"--no-capture"}, entries), 101);
  EXPECT_NE(h.out.text().find("\nfailures:\n\nfailures:\n    quiet\n"), std::string::npos)
      << h.out.text();
}

// What a check prints and its failure notice: in the report with capture; without it, on the
// process's own standard output and standard error, each on its own.
TEST(Run, WithoutCaptureEachStreamOfACheckReachesItsOwnHandle) {
  const ScenarioEntry entries[] = {entry("a_fails", fails_loudly)};
  for (const bool capture : {true, false}) {
    SCOPED_TRACE(capture ? "captured" : "not captured");
    std::string to_stdout;
    std::string to_stderr;
    Harness h;
    int status = 0;
    {
      test_support::PipedStream out(platform::console::Stream::out);
      test_support::PipedStream err(platform::console::Stream::err);
      ASSERT_TRUE(out.ok() && err.ok());
      std::thread out_reader([&] { to_stdout = out.read_all(); });
      std::thread err_reader([&] { to_stderr = err.read_all(); });
      status = h.run(
          capture ? std::vector<std::string>{} : std::vector<std::string>{"--no-capture"}, entries);
      out.restore();
      err.restore();
      out_reader.join();
      err_reader.join();
    }
    EXPECT_EQ(status, 101);
    const std::string notice =
        "\nthread 'a_fails' (TID) failed at tests\\unit\\runner\\run_test.cpp:" +
        std::to_string(fail_line) + ":" + std::to_string(fail_column) +
        ":\nboom\nnote: set CORVANE_BACKTRACE=1 to show a backtrace\n";
    const std::string report = masked(h.out.text());
    if (capture) {
      EXPECT_EQ(to_stdout, "");
      EXPECT_EQ(to_stderr, "");
      EXPECT_NE(report.find("to stdout\nto stderr\n" + notice), std::string::npos) << report;
    } else {
      EXPECT_EQ(to_stdout, "to stdout\n");
      EXPECT_EQ(masked(to_stderr), "to stderr\n" + notice);
      EXPECT_EQ(report.find("to std"), std::string::npos) << report;
    }
    EXPECT_EQ(h.err.text(), "");
  }
}

TEST(Run, OnlyTheFirstOfSeveralSimultaneousFailuresCarriesTheHint) {
  Harness h;
  arrived = 0;
  const ScenarioEntry entries[] = {entry("t1", fails_together), entry("t2", fails_together),
                                   entry("t3", fails_together)};
  EXPECT_EQ(h.run({"--test-threads", "3"}, entries), 101);
  const std::string text = h.out.text();
  std::size_t hints = 0;
  for (std::size_t at = text.find("note: set CORVANE_BACKTRACE=1"); at != std::string::npos;
       at = text.find("note: set CORVANE_BACKTRACE=1", at + 1)) {
    ++hints;
  }
  EXPECT_EQ(hints, 1U) << text;
  // Each block has its notice; the hint went to whichever thread wrote its notice first.
  for (std::string_view name : {"t1", "t2", "t3"}) {
    EXPECT_NE(text.find("---- " + std::string(name) + " stdout ----\n\nthread '" +
                        std::string(name) + "'"),
              std::string::npos)
        << text;
  }
}

TEST(Run, WithBacktracesOnEachNoticeIsFollowedByABacktraceInsteadOfTheHint) {
  Harness h;
  h.env["CORVANE_BACKTRACE"] = "1";
  const ScenarioEntry entries[] = {entry("a", fails_quietly), entry("b", fails_quietly)};
  EXPECT_EQ(h.run({"--test-threads", "1"}, entries), 101);
  const std::string text = h.out.text();
  EXPECT_EQ(text.find("note: set CORVANE_BACKTRACE"), std::string::npos) << text;
  for (std::string_view name : {"a", "b"}) {
    SCOPED_TRACE(std::string(name));
    const std::size_t block = text.find("---- " + std::string(name) + " stdout ----\n");
    ASSERT_NE(block, std::string::npos);
    const std::size_t message = text.find("quiet failure\n", block);
    ASSERT_NE(message, std::string::npos);
#if defined(__linux__) || defined(_WIN32)
    // The check's own frame alone: the runner's below the body and the failure's own
    // constructor above the throw are left out.
    const std::size_t after = message + std::string_view("quiet failure\n").size();
    const std::string trace = text.substr(after, text.find("\n\n", after) - after + 1);
    EXPECT_EQ(trace.rfind("  0: ", 0), 0U) << trace;
    EXPECT_NE(trace.find("fails_quietly"), std::string::npos) << trace;
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 1) << trace;
#endif
  }
  runner::notice::set_backtraces(false);
}

TEST(Run, AnExceptionOfAnotherKindFailsTheCheckToo) {
  Harness h;
  const ScenarioEntry entries[] = {entry("other", throws_other)};
  EXPECT_EQ(h.run({}, entries), 101);
  EXPECT_NE(h.out.text().find("not a check failure\n"), std::string::npos) << h.out.text();
}

void runs_out_of_memory() {
  throw std::bad_alloc();
}

// Whatever fails after a body (here its notice cannot be made) costs that check its notice,
// never its one result: the run neither waits for it forever nor loses the others.
TEST(Run, ACheckWhoseNoticeCannotBeMadeStillGivesItsOneResult) {
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    Harness h;
    h.after_failed_body = runs_out_of_memory;
    const ScenarioEntry entries[] = {entry("a_fails", fails_quietly), entry("b_passes", passes),
                                     entry("c_fails", fails_quietly)};
    EXPECT_EQ(h.run({"--test-threads", threads}, entries), 101);
    const std::string text = h.out.text();
    std::string lines = lines_starting(text, "test ");
    EXPECT_EQ(sorted_lines(lines),
              "test a_fails ... FAILED\ntest b_passes ... ok\n"
              "test c_fails ... FAILED\n");
    EXPECT_NE(text.find("1 passed; 2 failed;"), std::string::npos) << text;
    EXPECT_EQ(text.find("quiet failure"), std::string::npos) << text;
  }
}

#ifdef __GLIBC__
void ends_its_thread() {
  std::cout << "before the end\n";
  pthread_exit(nullptr);
}

// pthread_exit unwinds the thread by an exception that must not be caught for good: the C
// library would end the process. The check still gives its result.
TEST(Run, ACheckWhoseThreadIsEndedFailsAndTheThreadStillEnds) {
  Harness h;
  const ScenarioEntry entries[] = {entry("a_ends", ends_its_thread), entry("b_passes", passes)};
  EXPECT_EQ(h.run({"--test-threads", "1"}, entries), 101);
  const std::string text = h.out.text();
  EXPECT_EQ(lines_starting(text, "test "), "test a_ends ... FAILED\ntest b_passes ... ok\n");
  EXPECT_NE(text.find("before the end\n\nthread 'a_ends' ("), std::string::npos) << text;
  EXPECT_NE(text.find(":\nthe check's thread was ended before its body returned\n"),
            std::string::npos)
      << text;
}
#endif

#if defined(__linux__) || defined(_WIN32)
// The calling thread's name as the system keeps it.
std::string own_thread_name() {
#ifdef __linux__
  std::ifstream comm("/proc/thread-self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
#else
  using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  for (const wchar_t* module : {L"kernel32.dll", L"kernelbase.dll"}) {
    const HMODULE h = ::GetModuleHandleW(module);
    if (h == nullptr) continue;
    const auto get = reinterpret_cast<GetThreadDescriptionFn>(
        reinterpret_cast<void*>(::GetProcAddress(h, "GetThreadDescription")));
    if (get == nullptr) continue;
    PWSTR description = nullptr;
    if (FAILED(get(::GetCurrentThread(), &description))) return "failed";
    std::string out;
    for (const wchar_t* c = description; *c != 0; ++c) out += static_cast<char>(*c);
    ::LocalFree(description);
    return out;
  }
  return "no descriptions";
#endif
}

std::mutex names_guard;
std::vector<std::string> names_seen;
void notes_its_thread_name() {
  const std::lock_guard lock(names_guard);
  names_seen.push_back(own_thread_name());
}

// A person looking at the threads of a run (a debugger, top -H) sees which check each runs.
TEST(Run, EachCheckRunsOnAThreadNamedAfterIt) {
  Harness h;
  const ScenarioEntry entries[] = {entry("first_check", notes_its_thread_name),
                                   entry("second_check", notes_its_thread_name)};
  names_seen.clear();
  EXPECT_EQ(h.run({"--test-threads", "1"}, entries), 0);
  EXPECT_EQ(names_seen, (std::vector<std::string>{"first_check", "second_check"}));
}
#endif

TEST(Run, WithSeveralWorkersResultsComeInCompletionOrder) {
  Harness h;
  released = false;
  h.out.on_piece = [](std::string_view piece) {
    if (piece.find("second_started_first_done") != std::string_view::npos) released = true;
  };
  const ScenarioEntry entries[] = {entry("first_started_last_done", waits),
                                   entry("second_started_first_done", releases)};
  EXPECT_EQ(h.run({"--test-threads", "2"}, entries), 0);
  EXPECT_EQ(lines_starting(h.out.text(), "test "),
            "test second_started_first_done ... ok\n"
            "test first_started_last_done ... ok\n");
}

// What the report holds when a check's body starts.
test_support::RecordingOut* report_seen_by_body = nullptr;
std::string report_at_start;
void notes_the_report() {
  report_at_start = report_seen_by_body->text();
  std::cout << "from the check\n";
}

// Two bodies that pass only by running at the same time: each waits for the other to start
// (ten seconds at most, so that a runner that starts one at a time fails instead of hanging).
std::atomic<int> met{0};
void meets_the_other() {
  ++met;
  for (int i = 0; i < 10'000 && met < 2; ++i) std::this_thread::sleep_for(1ms);
  if (met < 2) throw runner::Failure("ran alone");
}

// Without --test-threads and without the setting, a run has as many workers as the system has
// logical processors; with none reported, one.
TEST(Run, WithoutAThreadCountEveryLogicalProcessorGetsAWorker) {
  const ScenarioEntry entries[] = {entry("a_meets", meets_the_other),
                                   entry("b_meets", meets_the_other)};
  met = 0;
  Harness h;
  EXPECT_EQ(h.run({}, entries), 0) << h.out.text();
  // Several workers: each line is written whole when its check ends.
  EXPECT_EQ(sorted_lines(lines_starting(h.out.text(), "test ")),
            "test a_meets ... ok\ntest b_meets ... ok\n");

  // One processor, or none reported: one worker, so the name stands before the check runs.
  const ScenarioEntry one[] = {entry("a", notes_the_report)};
  for (const std::size_t processors : {std::size_t{1}, std::size_t{0}}) {
    SCOPED_TRACE(processors);
    Harness single;
    single.logical_processors = processors;
    report_seen_by_body = &single.out;
    report_at_start.clear();
    EXPECT_EQ(single.run({}, one), 0);
    EXPECT_EQ(report_at_start, "\nrunning 1 test\ntest a ... ");
  }
  report_seen_by_body = nullptr;
}

// With one worker the name stands on the report before the check runs, so that what the check
// prints without capture follows it on the same line.
TEST(Run, WithOneWorkerTheNameIsWrittenBeforeTheCheckRuns) {
  const ScenarioEntry entries[] = {entry("a", notes_the_report)};
  for (const bool capture : {true, false}) {
    SCOPED_TRACE(capture ? "captured" : "not captured");
    Harness h;
    report_seen_by_body = &h.out;
    report_at_start.clear();
    std::vector<std::string> args{"--test-threads", "1"};
    if (!capture) args.emplace_back("--no-capture");
    test_support::PipedStream out(platform::console::Stream::out);
    ASSERT_TRUE(out.ok());
    std::string to_stdout;
    std::thread reader([&] { to_stdout = out.read_all(); });
    EXPECT_EQ(h.run(args, entries), 0);
    out.restore();
    reader.join();
    EXPECT_EQ(report_at_start, "\nrunning 1 test\ntest a ... ");
    EXPECT_EQ(to_stdout, capture ? "" : "from the check\n");
  }
  report_seen_by_body = nullptr;
}

// Ends once the runner has said it is still running (or after ten seconds, so that a runner
// that never says so fails the test instead of hanging it).
std::atomic<bool> notice_seen{false};
void runs_until_noticed() {
  for (int i = 0; i < 10'000 && !notice_seen; ++i) std::this_thread::sleep_for(1ms);
}

// Sets notice_seen once the long-running notice reaches the harness's output.
void watch_for_the_notice(Harness& h) {
  notice_seen = false;
  h.out.on_piece = [](std::string_view piece) {
    if (piece.find("has been running") != std::string_view::npos) notice_seen = true;
  };
}

TEST(Run, TheLongRunningNoticeComesOncePerCheckAndOnlyWithSeveralWorkers) {
  const ScenarioEntry entries[] = {entry("slow", runs_until_noticed), entry("quick", passes)};
  {
    Harness h;
    watch_for_the_notice(h);
    // Long enough for `quick` to end before its own deadline on a loaded machine.
    h.long_running_after = 2s;
    EXPECT_EQ(h.run({"--test-threads", "2"}, entries), 0);
    const std::string text = h.out.text();
    EXPECT_EQ(lines_starting(text, "test slow has been"),
              "test slow has been running for over 60 seconds\n");
    EXPECT_EQ(text.find("test quick has been"), std::string::npos);
    EXPECT_LT(text.find("has been running"), text.find("test slow ... ok"));
  }
  {
    const ScenarioEntry one[] = {entry("slow", sleeps_20ms)};
    Harness h;
    h.long_running_after = 1ms;
    EXPECT_EQ(h.run({"--test-threads", "1"}, one), 0);
    EXPECT_EQ(h.out.text().find("has been running"), std::string::npos);
  }
}

// A check started later than another is noticed at its own deadline, not at the other's:
// `later` starts a second after `slow` and ends at slow's notice, a second before its own.
void starts_later() {
  std::this_thread::sleep_for(1s);
}

TEST(Run, EachCheckIsNoticedAtItsOwnDeadline) {
  const ScenarioEntry entries[] = {entry("slow", runs_until_noticed), entry("gate", starts_later),
                                   entry("later", runs_until_noticed)};
  Harness h;
  watch_for_the_notice(h);
  h.long_running_after = 2s;
  EXPECT_EQ(h.run({"--test-threads", "2"}, entries), 0);
  EXPECT_EQ(lines_starting(h.out.text(), "test slow has been"),
            "test slow has been running for over 60 seconds\n");
  EXPECT_EQ(h.out.text().find("test later has been"), std::string::npos);
}

// A long-running notice that cannot be written ends the run at once: the check it names is
// left running (it ends by itself after ten seconds, so that a runner that waits fails).
std::atomic<bool> lingerer_ended{false};
void lingers_a_while() {
  for (int i = 0; i < 10'000 && !let_go; ++i) std::this_thread::sleep_for(1ms);
  lingerer_ended = true;
}

TEST(Run, ANoticeThatCannotBeWrittenEndsTheRunWithoutWaitingForTheCheck) {
  let_go = false;
  lingerer_ended = false;
  const ScenarioEntry entries[] = {entry("a_lingers", lingers_a_while)};
  Harness h;
  h.long_running_after = 1ms;
  h.out.fail_at = 1;  // the notice: the run's header is the one write before it
  EXPECT_EQ(h.run({"--test-threads", "2"}, entries), 101);
  EXPECT_FALSE(lingerer_ended);
  EXPECT_EQ(h.out.text(), "\nrunning 1 test\n");
  EXPECT_NE(h.err.text().find("error: io error"), std::string::npos) << h.err.text();
  let_go = true;
}

TEST(Run, FailFastStartsNothingAfterAFailureAndStillCompletesTheReport) {
  using Mode = runner::ExpectedFailure::Mode;
  ScenarioEntry passes_but_must_fail = entry("a", passes);
  passes_but_must_fail.expected_failure = {Mode::expected, {}};
  struct Case {
    std::string_view kind;
    ScenarioEntry first;
    std::vector<std::string> args;
    std::string_view result_line;  // the start of the one result line
  };
  // Every kind of failure stops the run: the body's, the runner's verdict, the time limit's.
  const Case cases[] = {
      {"failed body", entry("a", fails_quietly), {}, "test a ... FAILED\n"},
      {"passed but must fail", passes_but_must_fail, {}, "test a - expected failure ... FAILED\n"},
      {"time limit",
       entry("a", sleeps_20ms, runner::Kind::unit),
       {"--ensure-time"},
       "test a ... FAILED (time limit exceeded) <"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const ScenarioEntry entries[] = {c.first, entry("b", passes)};
    Harness h;
    h.env["CORVANE_TEST_UNSTABLE"] = "";
    h.env["CORVANE_TEST_TIME_UNIT"] = "1,1";
    std::vector<std::string> args = {"-Z", "unstable-options", "--fail-fast", "--test-threads",
                                     "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(h.run(args, entries), 101);
    const std::string lines = lines_starting(h.out.text(), "test ");
    EXPECT_EQ(lines.substr(0, c.result_line.size()), c.result_line) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    EXPECT_NE(h.out.text().find("0 passed; 1 failed;"), std::string::npos);
  }
}

TEST(Run, FailFastWithSeveralWorkersAbandonsTheChecksStillRunning) {
  let_go = false;
  const ScenarioEntry entries[] = {entry("a_lingers", lingers), entry("b_fails", fails_quietly)};
  Harness h;
  h.env["CORVANE_TEST_UNSTABLE"] = "";
  EXPECT_EQ(h.run({"-Z", "unstable-options", "--fail-fast", "--test-threads", "2"}, entries), 101);
  const std::string text = h.out.text();
  EXPECT_EQ(lines_starting(text, "test "), "test b_fails ... FAILED\n");
  EXPECT_NE(text.find("\nrunning 2 tests\n"), std::string::npos);
  EXPECT_NE(text.find("0 passed; 1 failed; 0 ignored"), std::string::npos) << text;
  let_go = true;
}

TEST(Run, EnsureTimeFailsACheckThatReachesItsCriticalTime) {
  const ScenarioEntry entries[] = {entry("slow_unit", sleeps_20ms, runner::Kind::unit)};
  Harness h;
  h.env["CORVANE_TEST_UNSTABLE"] = "";
  h.env["CORVANE_TEST_TIME_UNIT"] = "1,1";
  EXPECT_EQ(h.run({"-Z", "unstable-options", "--ensure-time"}, entries), 101);
  EXPECT_NE(h.out.text().find("test slow_unit ... FAILED (time limit exceeded) <0.0"),
            std::string::npos)
      << h.out.text();
  EXPECT_NE(h.out.text().find("\nfailures (time limit exceeded):\n"), std::string::npos);

  Harness report_only;
  report_only.env = h.env;
  EXPECT_EQ(report_only.run({"-Z", "unstable-options", "--report-time"}, entries), 0);
}

TEST(Run, ExpectedFailuresPassByFailing) {
  using Mode = runner::ExpectedFailure::Mode;
  ScenarioEntry fails_as_expected = entry("a", fails_quietly);
  fails_as_expected.expected_failure = {Mode::expected_with_fragment, "quiet"};
  ScenarioEntry wrong_message = entry("b", fails_quietly);
  wrong_message.expected_failure = {Mode::expected_with_fragment, "loud"};
  ScenarioEntry does_not_fail = entry("c", passes);
  does_not_fail.expected_failure = {Mode::expected, {}};
  const ScenarioEntry entries[] = {fails_as_expected, wrong_message, does_not_fail};
  Harness h;
  EXPECT_EQ(h.run({"--test-threads", "1"}, entries), 101);
  const std::string text = h.out.text();
  EXPECT_EQ(lines_starting(text, "test "),
            "test a - expected failure ... ok\n"
            "test b - expected failure ... FAILED\n"
            "test c - expected failure ... FAILED\n");
  EXPECT_NE(text.find("note: the check passed, but it is declared to fail\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("note: the check failed, but its message lacks the expected text"),
            std::string::npos);
}

TEST(Run, IgnoredEntriesAndBenchmarkOnlyModeRunNothing) {
  ScenarioEntry ignored = entry("a_ignored", fails_quietly);
  ignored.ignored = true;
  ignored.ignore_message = "not today";
  const ScenarioEntry entries[] = {ignored, entry("b", fails_quietly)};
  {
    Harness h;
    EXPECT_EQ(h.run({"--skip", "b"}, entries), 0);
    EXPECT_NE(h.out.text().find("test a_ignored ... ignored, not today\n"), std::string::npos);
  }
  {
    Harness h;
    EXPECT_EQ(h.run({"--bench"}, entries), 0);
    EXPECT_NE(h.out.text().find("0 passed; 0 failed; 2 ignored; 0 measured; 0 filtered out"),
              std::string::npos)
        << h.out.text();
  }
  {
    Harness h;
    EXPECT_EQ(h.run({"--bench", "--test"}, entries), 101);
  }
}

TEST(Run, TheThreadCountSettingIsReadOnlyWhenARunNeedsIt) {
  const ScenarioEntry entries[] = {entry("a", passes)};
  {
    Harness h;
    h.env["CORVANE_TEST_THREADS"] = "0";
    EXPECT_EQ(h.run({}, entries), 101);
    EXPECT_EQ(h.out.text(), "");
    EXPECT_NE(h.err.text().find("CORVANE_TEST_THREADS is `0`, should be a positive integer."),
              std::string::npos)
        << h.err.text();
    EXPECT_EQ(h.err.text().rfind("\nthread 'main' (", 0), 0U) << h.err.text();
  }
#if defined(__linux__) || defined(_WIN32)
  {
    // With backtraces on, the main thread's failure shows its stack instead of the hint.
    Harness h;
    h.env["CORVANE_TEST_THREADS"] = "0";
    h.env["CORVANE_BACKTRACE"] = "1";
    EXPECT_EQ(h.run({}, entries), 101);
    runner::notice::set_backtraces(false);
    EXPECT_NE(h.err.text().find("should be a positive integer.\n  0: "), std::string::npos)
        << h.err.text();
    EXPECT_EQ(h.err.text().find("note: set CORVANE_BACKTRACE"), std::string::npos) << h.err.text();
  }
#endif
  for (const auto& args :
       {std::vector<std::string>{"--test-threads", "2"}, std::vector<std::string>{"--list"}}) {
    Harness h;
    h.env["CORVANE_TEST_THREADS"] = "0";
    EXPECT_EQ(h.run(args, entries), 0) << args.front();
    EXPECT_EQ(h.asked.count("CORVANE_TEST_THREADS"), 0U) << args.front();
  }
}

TEST(Run, TheStackSizeSettingIsReadOnlyWhenAWorkerStarts) {
  ScenarioEntry ignored = entry("ignored", passes);
  ignored.ignored = true;
  const ScenarioEntry only_ignored[] = {ignored};
  Harness idle;
  EXPECT_EQ(idle.run({}, only_ignored), 0);
  EXPECT_EQ(idle.asked.count("CORVANE_TEST_STACK_SIZE"), 0U);

  const ScenarioEntry one[] = {entry("a", passes)};
  Harness busy;
  busy.env["CORVANE_TEST_STACK_SIZE"] = "4194304";
  EXPECT_EQ(busy.run({}, one), 0);
  EXPECT_EQ(busy.asked.count("CORVANE_TEST_STACK_SIZE"), 1U);
}

TEST(Run, AShuffledOrderDependsOnlyOnTheSeedAndTheNames) {
  std::vector<ScenarioEntry> registry;
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("check_" + std::to_string(i));
  for (const auto& n : names) registry.push_back(entry(n, passes));
  auto order = [&](std::uint64_t seed, std::span<const ScenarioEntry> from) {
    std::vector<const ScenarioEntry*> e;
    for (const auto& x : from) e.push_back(&x);
    runner::shuffle(e, seed);
    std::vector<std::string_view> out;
    for (const auto* x : e) out.push_back(x->name);
    return out;
  };
  EXPECT_EQ(order(7, registry), order(7, registry));
  EXPECT_NE(order(7, registry), order(8, registry));
  // Leaving entries out does not change how the others are ordered among themselves.
  auto all = order(7, registry);
  auto some = order(7, std::span(registry).subspan(5));
  std::erase_if(all, [&](std::string_view n) {
    return std::find(some.begin(), some.end(), n) == some.end();
  });
  EXPECT_EQ(all, some);
  // The same order on every system and in every build, so that the seed one run printed
  // replays its order anywhere.
  EXPECT_EQ(order(7, std::span(registry).first(8)),
            (std::vector<std::string_view>{"check_4", "check_6", "check_1", "check_0", "check_2",
                                           "check_3", "check_7", "check_5"}));
  // With seed 7 these two names' keys share their top 31 bits: the low bits order them.
  const ScenarioEntry close_keys[] = {entry("check_104945", passes), entry("check_38865", passes)};
  EXPECT_EQ(order(7, close_keys), (std::vector<std::string_view>{"check_38865", "check_104945"}));
  // Entries of one name share a key: they keep registry order among themselves.
  const ScenarioEntry twins[] = {entry("twin", passes), entry("other", passes),
                                 entry("twin", fails_quietly), entry("twin", sleeps_20ms)};
  std::vector<const ScenarioEntry*> shuffled;
  for (const auto& x : twins) shuffled.push_back(&x);
  runner::shuffle(shuffled, 7);
  std::erase_if(shuffled, [](const ScenarioEntry* e) { return e->name != "twin"; });
  EXPECT_EQ(shuffled, (std::vector<const ScenarioEntry*>{&twins[0], &twins[2], &twins[3]}));

  Harness h;
  h.env["CORVANE_TEST_UNSTABLE"] = "";
  EXPECT_EQ(h.run({"-Z", "unstable-options", "--shuffle", "--test-threads", "1"}, registry), 0);
  EXPECT_EQ(h.out.text().rfind("\nrunning 20 tests (shuffle seed: 42)\n", 0), 0U);
}

TEST(Run, SelectionFollowsFiltersSkipsAndIgnoredOptions) {
  ScenarioEntry ignored = entry("write_ignored", passes);
  ignored.ignored = true;
  ScenarioEntry expected_failure = entry("write_a", passes);
  expected_failure.expected_failure.mode = runner::ExpectedFailure::Mode::expected;
  const ScenarioEntry registry[] = {entry("rotation_a", passes), entry("rotation_b", passes),
                                    expected_failure, ignored};
  struct Case {
    std::vector<std::string> args;
    std::string_view kept;
    std::uint64_t filtered_out;
  };
  const Case cases[] = {
      {{"rotation"}, "rotation_a rotation_b", 2},
      {{"--exact", "rotation"}, "", 4},
      {{"--exact", "write_a"}, "write_a", 3},
      {{"--skip", "rotation", "--skip", "ignored"}, "write_a", 3},
      // The skip values follow --exact too.
      {{"--exact", "--skip", "rotation"}, "rotation_a rotation_b write_a write_ignored*", 0},
      {{"--exact", "--skip", "rotation_a", "--skip", "write"},
       "rotation_b write_a write_ignored*",
       1},
      {{"-Z", "unstable-options", "--exclude-expected-failures"},
       "rotation_a rotation_b write_ignored*",
       1},
      {{"--skip", ""}, "", 4},
      {{""}, "rotation_a rotation_b write_a write_ignored*", 0},
      {{"--ignored"}, "write_ignored", 3},
      {{"--include-ignored"}, "rotation_a rotation_b write_a write_ignored", 0},
      {{"--", "--list"}, "", 4},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += "[" + a + "] ";
    SCOPED_TRACE(trace);
    const auto parsed = runner::options::parse(
        [&] {
          std::vector<std::string> a{"prog"};
          a.insert(a.end(), c.args.begin(), c.args.end());
          return a;
        }(),
        [](std::string_view name) {
          // The gate of the experimental options is open.
          return name == "CORVANE_TEST_UNSTABLE" ? std::optional<std::string>("")
                                                 : std::optional<std::string>();
        });
    const auto& options = std::get<runner::options::RunnerOptions>(parsed);
    const auto selection = runner::select(registry, options);
    std::string kept;
    for (const auto* e : selection.entries) {
      if (!kept.empty()) kept += ' ';
      kept += std::string(e->name) + (e->ignored ? "*" : "");
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(selection.filtered_out, c.filtered_out);
  }
}

TEST(Run, TheRunLogFileGetsALinePerResultOrListedEntry) {
  test_support::TempDir tmp;
  const auto log = tmp.path() / "run.log";
  const std::string log_text = platform::fs::to_utf8(log);
  ASSERT_TRUE(platform::fs::write_file(log, "stale content\n"));
  ScenarioEntry ignored = entry("c", passes);
  ignored.ignored = true;
  ignored.ignore_message = "why";
  const ScenarioEntry entries[] = {entry("a", passes), entry("b", fails_quietly), ignored};
  Harness h;
  EXPECT_EQ(h.run({"--logfile", log_text, "--test-threads", "1"}, entries), 101);
  EXPECT_EQ(h.out.text().rfind("warning: `--logfile` is deprecated\nrunning 3 tests\n", 0), 0U);
  EXPECT_EQ(platform::fs::read_file(log).value_or(""), "ok a\nfailed b\nignored: why c\n");

  Harness listing;
  EXPECT_EQ(listing.run({"--logfile", log_text, "--list"}, entries), 0);
  EXPECT_EQ(platform::fs::read_file(log).value_or(""), "test a\ntest b\ntest c\n");
  EXPECT_EQ(listing.out.text().rfind("warning: `--logfile` is deprecated"
                                     "a: test\n",
                                     0),
            0U);
}

// Every listing format counts and marks an ignored entry; the ignored options change what
// counts as ignored.
TEST(Run, AListingShowsItsIgnoredEntriesInEveryFormat) {
  ScenarioEntry ignored = entry("b_ignored", passes);
  ignored.ignored = true;
  ignored.ignore_message = "why";
  const ScenarioEntry entries[] = {entry("a", passes), ignored};
  const std::string plain = "a: test\nb_ignored: test\n";
  const std::string a_record =
      R"({ "type": "test", "event": "discovered", "name": "a", "ignore": false, )"
      R"("ignore_message": "", "source_path": "", "start_line": 0, "start_col": 0, )"
      R"("end_line": 0, "end_col": 0 })"
      "\n";
  const auto b_record = [](std::string_view ignore, std::string_view message) {
    return std::string(
               R"({ "type": "test", "event": "discovered", "name": "b_ignored", "ignore": )") +
           std::string(ignore) + R"(, "ignore_message": ")" + std::string(message) +
           R"(", "source_path": "", "start_line": 0, "start_col": 0, "end_line": 0, )"
           R"("end_col": 0 })"
           "\n";
  };
  const auto json = [](std::string_view records, std::string_view counts) {
    return R"({ "type": "suite", "event": "discovery" })"
           "\n" +
           std::string(records) + R"({ "type": "suite", "event": "completed", )" +
           std::string(counts) + " }\n";
  };
  const struct {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{}, plain + "\n2 tests, 0 benchmarks\n"},
      {{"--format", "terse"}, plain},
      {{"-Z", "unstable-options", "--format", "junit"}, plain + "\n2 tests, 0 benchmarks\n"},
      {{"-Z", "unstable-options", "--format", "json"},
       json(a_record + b_record("true", "why"),
            R"("tests": 2, "benchmarks": 0, "total": 2, "ignored": 1)")},
      {{"-Z", "unstable-options", "--format", "json", "--include-ignored"},
       json(a_record + b_record("false", "why"),
            R"("tests": 2, "benchmarks": 0, "total": 2, "ignored": 0)")},
      {{"-Z", "unstable-options", "--format", "json", "--ignored"},
       json(b_record("false", "why"), R"("tests": 1, "benchmarks": 0, "total": 1, "ignored": 0)")},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    Harness h;
    h.env["CORVANE_TEST_UNSTABLE"] = "";
    std::vector<std::string> args = c.args;
    args.emplace_back("--list");
    EXPECT_EQ(h.run(args, entries), 0);
    EXPECT_EQ(h.out.text(), c.expected);
    EXPECT_EQ(h.err.text(), "");
  }
}

TEST(Run, ARunLogFileThatCannotBeCreatedIsAnIoError) {
  test_support::TempDir tmp;
  const ScenarioEntry entries[] = {entry("a", passes)};
  Harness h;
  const auto bad = platform::fs::to_utf8(tmp.path() / "missing" / "run.log");
  EXPECT_EQ(h.run({"--logfile", bad}, entries), 101);
  EXPECT_EQ(h.err.text().rfind("error: io error when listing tests: not found: ", 0), 0U)
      << h.err.text();
}

TEST(Run, AFailedReportWriteStopsTheRunThereWithTheIoError) {
  const ScenarioEntry entries[] = {entry("a", passes), entry("b", passes)};
  for (std::size_t at = 0; at < 6; ++at) {
    SCOPED_TRACE(at);
    Harness h;
    h.out.fail_at = at;
    EXPECT_EQ(h.run({"--test-threads", "1"}, entries), 101);
    EXPECT_EQ(h.out.pieces.size(), at);
    EXPECT_EQ(h.err.text(),
              "error: io error when listing tests: " + platform::describe(h.out.error) + "\n");
  }
}

// A caller that does not say where the report goes gets it uncoloured, as for a pipe.
TEST(Run, AReportNotKnownToGoToATerminalIsNotColoured) {
  const ScenarioEntry entries[] = {entry("a", passes)};
  test_support::RecordingOut out;
  test_support::RecordingOut err;
  runner::Io io{.out = out,
                .err = err,
                .env = [](std::string_view) { return std::optional<std::string>(); },
                .wall_clock_ns = [] { return std::optional<std::uint64_t>(42); }};
  const std::vector<std::string> args{"prog"};
  EXPECT_EQ(runner::run_with(args, entries, io), 0);
  EXPECT_NE(out.text().find("test a ... ok\n"), std::string::npos) << out.text();
  EXPECT_EQ(out.text().find('\x1b'), std::string::npos) << out.text();
}

TEST(Run, UsageErrorsAndTheHelpGoWhereTheyBelong) {
  const ScenarioEntry entries[] = {entry("a", passes)};
  {
    Harness h;
    EXPECT_EQ(h.run({"--bogus"}, entries), 101);
    EXPECT_EQ(h.err.text(), "error: Unrecognized option: 'bogus'\n");
    EXPECT_EQ(h.out.text(), "");
  }
  {
    Harness h;
    EXPECT_EQ(h.run({"--help"}, entries), 0);
    EXPECT_EQ(h.out.text().rfind("Usage: prog [OPTIONS] [FILTERS...]\n", 0), 0U);
    EXPECT_EQ(h.err.text(), "");
  }
}

}  // namespace
