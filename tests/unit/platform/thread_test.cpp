#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __GLIBC__
#include <pthread.h>
#include <unistd.h>
#endif

#include "platform/console.hpp"
#include "platform/error.hpp"
#include "replaced_stream.hpp"
#include "rules/utf8_prefix.hpp"
#include "thread_sync.hpp"

#ifdef _WIN32
#include <windows.h>

#include "module.hpp"
#include "thread_ends.hpp"
#include "wide.hpp"
#include "windows_system.hpp"
#endif

namespace {

// Runs `body` on a spawned thread and waits until it has returned.
template <typename Body>
void run_on_thread(std::size_t stack_size, const std::string& name, Body body) {
  const test_support::Signal done;
  const auto spawned = platform::thread::spawn_detached(stack_size, name, [&body, done] {
    body();
    done.notify();
  });
  ASSERT_TRUE(spawned) << platform::describe(spawned.error());
  done.wait();
}

TEST(SpawnDetached, RunsBodyOnAnotherThread) {
  const std::optional<std::uint64_t> main_id = platform::thread::current_id();
  std::optional<std::uint64_t> worker_id;
  run_on_thread(0, "worker", [&] { worker_id = platform::thread::current_id(); });
#if defined(_WIN32) || defined(__linux__)
  ASSERT_TRUE(main_id);
  ASSERT_TRUE(worker_id);
#endif
  if (main_id && worker_id) {
    EXPECT_NE(*main_id, *worker_id);
  }
}

// Far more than a default thread stack (at most 8 MiB on these systems).
constexpr std::size_t large_stack = std::size_t{64} << 20;
constexpr std::size_t large_frame = std::size_t{40} << 20;

void touch_large_frame(unsigned& sum) {
  volatile unsigned char frame[large_frame];
  for (std::size_t i = 0; i < large_frame; i += 4096) frame[i] = static_cast<unsigned char>(i);
  for (std::size_t i = 0; i < large_frame; i += 4096) sum += frame[i];
}

TEST(SpawnDetached, StackHasTheSizeAsked) {
  unsigned sum = 0;
  run_on_thread(large_stack, "large stack", [&] { touch_large_frame(sum); });
  unsigned expected = 0;
  for (std::size_t i = 0; i < large_frame; i += 4096) {
    expected += static_cast<unsigned char>(i);
  }
  EXPECT_EQ(sum, expected);
}

#ifdef __GLIBC__
// Nobody joins the thread: a joinable one would keep its stack and its slot after it ended.
TEST(SpawnDetached, TheThreadIsDetached) {
  int state = -1;
  run_on_thread(0, "detached", [&] {
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
    static_cast<void>(::pthread_attr_getdetachstate(&attr, &state));
    ::pthread_attr_destroy(&attr);
  });
  EXPECT_EQ(state, PTHREAD_CREATE_DETACHED);
}
#endif

TEST(SpawnDetached, TinyStackIsRaisedToTheMinimum) {
  bool ran = false;
  run_on_thread(1, "tiny", [&] { ran = true; });
  EXPECT_TRUE(ran);
}

#ifdef __GLIBC__
// A size that is no whole number of pages: glibc would round it down and give the thread less
// than it asked for. It is rounded up to whole pages, and no further.
TEST(SpawnDetached, StackOfAnOddSizeHasAtLeastTheSizeAsked) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (const std::size_t asked : {(std::size_t{1} << 20) + 1, (std::size_t{1} << 20) + 3000}) {
    SCOPED_TRACE(asked);
    std::size_t reported = 0;
    run_on_thread(asked, "odd stack", [&] {
      pthread_attr_t attr;
      if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
      static_cast<void>(::pthread_attr_getstacksize(&attr, &reported));
      ::pthread_attr_destroy(&attr);
    });
    EXPECT_GE(reported, asked);
    EXPECT_EQ(reported, (asked + page - 1) / page * page);
  }
}
#endif

// 14 ASCII bytes, then a two-byte character across the 15-byte limit of Linux.
constexpr std::string_view long_name = "write_log_line\xC3\xA9_and_more";

#ifdef _WIN32
// The thread's description as the system keeps it (Windows 10 1607 and later, and Wine);
// "absent" where the system has no descriptions.
std::wstring own_description() {
  using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get = platform::windows::find_export<GetThreadDescriptionFn>(
      platform::windows::thread_description_modules, "GetThreadDescription");
  if (get == nullptr) return L"absent";
  PWSTR description = nullptr;
  if (FAILED(get(::GetCurrentThread(), &description))) return L"failed";
  std::wstring out(description);
  ::LocalFree(description);
  return out;
}
#endif

#ifdef _WIN32
// A started thread keeps a handle to itself until the process ends or it is seen to have
// ended: a hundred started and ended in turn leave about as many handles as before.
TEST(SpawnDetached, AThreadThatEndedLeavesNoHandleOpen) {
  const auto start_and_end = [] {
    const test_support::Signal done;
    ASSERT_TRUE(platform::thread::spawn_detached(0, "ends", [done] { done.notify(); }));
    done.wait();
  };
  start_and_end();
  const std::size_t before = test_support::handles_in_use();
  for (int i = 0; i < 100; ++i) start_and_end();
  EXPECT_LT(test_support::handles_in_use(), before + 20);
}

// Before the process ends it waits for the threads that noted their ending, so that none is
// halfway through its last steps when the process stops it.
TEST(EndingThreads, AThreadThatNotedItsEndingHasEndedWhenTheWaitReturns) {
  const HANDLE noted = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(noted, nullptr);
  const auto last_steps = [](void* event) -> DWORD {
    platform::windows::note_thread_ending();
    ::SetEvent(static_cast<HANDLE>(event));
    ::Sleep(200);  // slow last steps
    return 0;
  };
  const HANDLE thread = ::CreateThread(nullptr, 0, last_steps, noted, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(::WaitForSingleObject(noted, INFINITE), WAIT_OBJECT_0);
  platform::windows::wait_for_ending_threads();
  EXPECT_EQ(::WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  ::CloseHandle(noted);
}

// The wait is for every one of them, not the first to end: the quickest ends at once, the
// slowest well after it.
TEST(EndingThreads, TheWaitReturnsOnlyWhenEveryThreadThatNotedItsEndingHasEnded) {
  struct Ending {
    DWORD last_steps_ms;
    HANDLE noted;
  };
  Ending endings[] = {{0, nullptr}, {100, nullptr}, {400, nullptr}};
  std::vector<HANDLE> threads;
  for (Ending& e : endings) {
    e.noted = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(e.noted, nullptr);
    const auto last_steps = [](void* arg) -> DWORD {
      const auto& ending = *static_cast<const Ending*>(arg);
      platform::windows::note_thread_ending();
      ::SetEvent(ending.noted);
      ::Sleep(ending.last_steps_ms);
      return 0;
    };
    const HANDLE thread = ::CreateThread(nullptr, 0, last_steps, &e, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    threads.push_back(thread);
  }
  for (const Ending& e : endings)
    ASSERT_EQ(::WaitForSingleObject(e.noted, INFINITE), WAIT_OBJECT_0);
  platform::windows::wait_for_ending_threads();
  for (std::size_t i = 0; i < threads.size(); ++i) {
    SCOPED_TRACE(endings[i].last_steps_ms);
    EXPECT_EQ(::WaitForSingleObject(threads[i], 0), WAIT_OBJECT_0);
  }
  for (std::size_t i = 0; i < threads.size(); ++i) {
    ::WaitForSingleObject(threads[i], INFINITE);
    ::CloseHandle(threads[i]);
    ::CloseHandle(endings[i].noted);
  }
}
#endif

TEST(SpawnDetached, LongMultibyteNameStillNamesTheThread) {
  std::string seen;
  std::wstring described;
  run_on_thread(0, std::string(long_name), [&] {
#ifdef __linux__
    const std::optional<std::uint64_t> id = platform::thread::current_id();
    std::ifstream comm("/proc/self/task/" + std::to_string(id.value_or(0)) + "/comm");
    std::getline(comm, seen);
#endif
#ifdef _WIN32
    described = own_description();
#endif
  });
#ifdef __linux__
  EXPECT_EQ(seen, "write_log_line");
#endif
#ifdef _WIN32
  // Windows keeps the whole name, in UTF-16; so does Wine.
  EXPECT_TRUE(described == L"write_log_line\u00E9_and_more")
      << testing::PrintToString(platform::windows::to_utf8(described));
#endif
}

#ifdef __linux__
// Linux keeps 15 bytes of a name: one of exactly that many is kept whole.
TEST(SpawnDetached, ANameOfFifteenBytesIsKeptWhole) {
  std::string seen;
  run_on_thread(0, "exactly_fifteen", [&] {
    const std::optional<std::uint64_t> id = platform::thread::current_id();
    std::ifstream comm("/proc/self/task/" + std::to_string(id.value_or(0)) + "/comm");
    std::getline(comm, seen);
  });
  EXPECT_EQ(seen, "exactly_fifteen");
}
#endif

#ifndef _WIN32
// A stack larger than the address space cannot be had: the spawn fails with the system's
// error and the body never runs.
TEST(SpawnDetached, AStackThatCannotBeHadFailsTheSpawn) {
  std::atomic<bool> ran{false};
  const auto spawned =
      platform::thread::spawn_detached(std::size_t{1} << 52, "huge stack", [&] { ran = true; });
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error().category(), std::system_category());
  EXPECT_EQ(spawned.error().value(), EAGAIN) << spawned.error().message();
  EXPECT_FALSE(ran);
}
#endif

// Runs `body` on a thread named `name`, waits until the thread has let go of it, however the
// body ended, and returns what reached standard error meanwhile.
std::string standard_error_of_thread(const std::string& name, std::function<void()> body) {
  test_support::PipedStream err(platform::console::Stream::err);
  if (!err.ok()) {
    ADD_FAILURE() << "no pipe for standard error";
    return {};
  }
  std::string reported;
  std::thread reader([&] { reported = err.read_all(); });
  const test_support::Signal gone;
  // Its deleter runs when the last copy of the body goes, which the thread destroys only
  // after the body has left it.
  std::shared_ptr<void> token(nullptr, [gone](void*) { gone.notify(); });
  const auto spawned = platform::thread::spawn_detached(
      0, name, [token = std::move(token), body = std::move(body)] { body(); });
  // So the process outlived the body's end when this wakes.
  if (spawned) gone.wait();
  err.restore();
  reader.join();
  EXPECT_TRUE(spawned) << platform::describe(spawned.error());
  return reported;
}

struct EscapeCase {
  std::string name;
  std::function<void()> body;
};

TEST(SpawnDetached, EscapingExceptionStaysInTheThreadAndIsReported) {
  // Whatever is thrown: a thrown value that is no std::exception must not end the process.
  const EscapeCase cases[] = {
      {"throws", [] { throw std::runtime_error("escapes the body"); }},
      {"throws an int", [] { throw 42; }},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(standard_error_of_thread(c.name, c.body),
              "error: an exception escaped the body of thread '" + c.name + "'\n");
  }
}

#ifdef __GLIBC__
TEST(SpawnDetached, PthreadExitEndsOnlyTheThreadAndQuietly) {
  // Its unwinding passes the catch-all at the thread's start; swallowed there, glibc would end
  // the process.
  EXPECT_EQ(standard_error_of_thread("exits", [] { ::pthread_exit(nullptr); }), "");
}
#endif

struct PrefixCase {
  std::string_view text;
  std::size_t limit;
  std::string_view prefix;
};

TEST(Utf8Prefix, CutsAtACharacterBoundary) {
  constexpr PrefixCase cases[] = {
      {"short", 15, "short"},
      {"exactly_fifteen", 15, "exactly_fifteen"},
      {"sixteen_bytes_xx", 15, "sixteen_bytes_x"},
      {"abcdefghijklmn\xC3\xA9", 15, "abcdefghijklmn"},
      {"abcdefghijklm\xC3\xA9z", 15, "abcdefghijklm\xC3\xA9"},
      {"abcdefghijkl\xE2\x82\xAC\xE2\x82\xAC", 15, "abcdefghijkl\xE2\x82\xAC"},
      {"abcdefghijklm\xE2\x82\xAC", 15, "abcdefghijklm"},
      {"abcdefghijk\xF0\x9F\x98\x80\x61", 15, "abcdefghijk\xF0\x9F\x98\x80"},
      {"abcdefghijklm\xF0\x9F\x98\x80", 15, "abcdefghijklm"},
      {"\xE2\x82\xAC", 2, ""},
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(platform::detail::utf8_prefix(c.text, c.limit), c.prefix);
  }
  // A text that fits is whole without a look past its end, where another text may go on (here
  // with a continuation byte).
  constexpr std::string_view buffer = "exactly_fifteen\x80";
  EXPECT_EQ(platform::detail::utf8_prefix(buffer.substr(0, 15), 15), "exactly_fifteen");
}

}  // namespace
