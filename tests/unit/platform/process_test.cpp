#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "demangle.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "rules/c_arguments.hpp"
#include "windows_system.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef _WIN32
#include <windows.h>

#include <bit>
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <thread>

#include "frames_apart.hpp"
#endif

namespace {

#ifdef _WIN32
void set_env(const wchar_t* name, const wchar_t* value) {
  ::SetEnvironmentVariableW(name, value);
}
#define ENV_TEXT(text) L##text
#else
void set_env(const char* name, const char* value) {
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
}
#define ENV_TEXT(text) text
#endif

TEST(Env, AbsentEmptyAndSet) {
  std::string long_value(5000, 'v');
  long_value += "end";
  const std::optional<std::string> cases[] = {
      std::nullopt, "", "1", "two words, and = sign", long_value,
  };
  for (const std::optional<std::string>& c : cases) {
    SCOPED_TRACE(c ? testing::PrintToString(c->substr(0, 30)) : "absent");
    if (c) {
#ifdef _WIN32
      const std::wstring wide(c->begin(), c->end());  // the cases are ASCII
      set_env(L"CORVANE_PLATFORM_TEST_VALUE", wide.c_str());
#else
      set_env("CORVANE_PLATFORM_TEST_VALUE", c->c_str());
#endif
    } else {
      set_env(ENV_TEXT("CORVANE_PLATFORM_TEST_VALUE"), nullptr);
    }
    EXPECT_EQ(platform::process::env("CORVANE_PLATFORM_TEST_VALUE"), c);
  }
  set_env(ENV_TEXT("CORVANE_PLATFORM_TEST_VALUE"), nullptr);
}

TEST(Env, TextIsUtf8) {
  set_env(ENV_TEXT("CORVANE_PLATFORM_TEST_TEXT"), ENV_TEXT("gr\u00FC\u00DFe \u2713 \U0001F600"));
  EXPECT_EQ(platform::process::env("CORVANE_PLATFORM_TEST_TEXT"),
            "gr\xC3\xBC\xC3\x9F\x65 \xE2\x9C\x93 \xF0\x9F\x98\x80");
  set_env(ENV_TEXT("CORVANE_PLATFORM_TEST_TEXT"), nullptr);
}

// Linux's arguments, and Windows' when its wide command line cannot be read.
TEST(Arguments, BytesOfArgv) {
  char program[] = "prog";
  char flag[] = "--x";
  char raw[] = "\xFF\xFE";
  char empty[] = "";
  char* argv[] = {program, flag, raw, empty, nullptr};
  using platform::detail::c_arguments;
  EXPECT_EQ(c_arguments(4, argv), (std::vector<std::string>{"prog", "--x", "\xFF\xFE", ""}));
  // The count ends them where it is shorter than the array, and so does a null before it.
  EXPECT_EQ(c_arguments(2, argv), (std::vector<std::string>{"prog", "--x"}));
  char* cut[] = {program, nullptr, flag, nullptr};
  EXPECT_EQ(c_arguments(3, cut), (std::vector<std::string>{"prog"}));
  EXPECT_EQ(c_arguments(0, argv), std::vector<std::string>{});
  EXPECT_EQ(c_arguments(2, nullptr), std::vector<std::string>{});
#ifndef _WIN32
  EXPECT_EQ(platform::process::arguments(4, argv),
            (std::vector<std::string>{"prog", "--x", "\xFF\xFE", ""}));
#endif
}

#ifdef _WIN32
TEST(Arguments, WideCommandLineWinsOverArgv) {
  char program[] = "not-the-program";
  char* argv[] = {program, nullptr};
  const std::vector<std::string> args = platform::process::arguments(1, argv);
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args.front(), "not-the-program");
  EXPECT_TRUE(args.front().ends_with(".exe")) << args.front();
}
#endif

TEST(Processors, AtLeastOne) {
  EXPECT_GE(platform::process::logical_processors(), 1u);
}

#ifdef CPU_COUNT_S
// Sets the calling thread's affinity to the first `count` processors of `allowed`.
bool run_on_first(const cpu_set_t& allowed, int count) {
  cpu_set_t narrowed;
  CPU_ZERO(&narrowed);
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&narrowed) < count; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &narrowed);
  }
  return ::sched_setaffinity(0, sizeof(narrowed), &narrowed) == 0;
}

TEST(Processors, CountsOnlyThoseTheThreadMayRunOn) {
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  const auto all = static_cast<std::size_t>(CPU_COUNT(&allowed));
  EXPECT_EQ(platform::process::logical_processors(), all);
  // Affinity belongs to each thread here, and a new thread inherits its creator's: a thread
  // of its own narrows it without touching the rest of the tests.
  for (const int count : {1, 2}) {
    if (static_cast<std::size_t>(count) > all) continue;
    SCOPED_TRACE(count);
    bool narrowed = false;
    std::size_t counted = 0;
    std::thread([&] {
      narrowed = run_on_first(allowed, count);
      counted = platform::process::logical_processors();
    }).join();
    ASSERT_TRUE(narrowed);
    EXPECT_EQ(counted, static_cast<std::size_t>(count));
  }
}
#endif

#ifdef _WIN32
TEST(Processors, CountsOnlyThoseTheProcessMayRunOn) {
  const HANDLE self = ::GetCurrentProcess();
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  ASSERT_TRUE(::GetProcessAffinityMask(self, &process_mask, &system_mask));
  if (process_mask == system_mask) {
    EXPECT_EQ(platform::process::logical_processors(),
              ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
  }
  // The lowest one or two processors the process may run on.
  const DWORD_PTR lowest = process_mask & (~process_mask + 1);
  const DWORD_PTR rest = process_mask & ~lowest;
  const DWORD_PTR lowest_two = lowest | (rest & (~rest + 1));
  for (const DWORD_PTR narrowed : {lowest, lowest_two}) {
    SCOPED_TRACE(narrowed);
    ASSERT_TRUE(::SetProcessAffinityMask(self, narrowed));
    const std::size_t counted = platform::process::logical_processors();
    ASSERT_TRUE(::SetProcessAffinityMask(self, process_mask));
    EXPECT_EQ(counted, static_cast<std::size_t>(std::popcount(narrowed)));
  }
}
#endif

TEST(WallClock, CountsNanosecondsSinceTheUnixEpoch) {
  const auto reference = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const std::optional<std::uint64_t> now = platform::process::wall_clock_ns();
  ASSERT_TRUE(now);
  // Only a wrong epoch or unit is sought: a minute's slack cannot hide either.
  const auto difference = static_cast<std::int64_t>(*now) - reference.count();
  EXPECT_LT(difference < 0 ? -difference : difference, std::int64_t{60'000'000'000});
}

#ifndef _WIN32
// The reading is the real-time clock's own, to the nanosecond: it lies between two readings of
// the same clock taken around it.
TEST(WallClock, IsTheRealTimeClockToTheNanosecond) {
  const auto since_epoch = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const auto before = since_epoch();
  const std::optional<std::uint64_t> now = platform::process::wall_clock_ns();
  const auto after = since_epoch();
  ASSERT_TRUE(now);
  EXPECT_LE(before, static_cast<std::int64_t>(*now));
  EXPECT_LE(static_cast<std::int64_t>(*now), after);
}
#endif

#ifdef _WIN32
// What names the frames of the Windows build, on the system the test runs on: Wine's DbgHelp
// reads the line tables GCC writes (not clang's), Microsoft's reads none, and where DbgHelp
// names nothing or is unavailable the program's COFF symbol table names the function, with
// its parameter types.
struct Namer {
  bool line_tables;
  bool coff;
};

Namer namer() {
  if (!test_support::dbghelp_available()) return {false, true};
#ifdef __clang__
  if (test_support::under_wine()) return {false, false};
#else
  if (test_support::under_wine()) return {true, false};
#endif
  return {false, true};
}
#endif

// Asserts what the system says of `frame`, which lies in this file's function `function`.
void expect_named(const platform::process::FrameInfo& frame, std::string_view function) {
  EXPECT_NE(frame.function.find(function), std::string::npos) << frame.function;
#ifdef _WIN32
  const Namer n = namer();
  if (n.coff) {
    EXPECT_TRUE(frame.function.ends_with(std::string(function) + "()")) << frame.function;
  }
  // Where DbgHelp reads the line tables it names the function too, as the debug information
  // has it: without the parameter types of the COFF table's name.
  if (n.line_tables) {
    EXPECT_FALSE(frame.function.ends_with(")")) << frame.function;
  }
  if (!n.line_tables) {
    EXPECT_EQ(frame.file, "");
    return;
  }
#endif
  EXPECT_NE(frame.file.find("process_test.cpp"), std::string::npos) << frame.file;
}

TEST(Backtrace, NamesTheFunctionAndWhereTheProgramCarriesLineTablesItsFile) {
  // The innermost frame is this test's body, which goes on after the call.
  const platform::process::Frames frames = platform::process::stack_frames();
#if defined(_WIN32) || defined(__GLIBC__)
  ASSERT_GE(frames.size(), 2u);
#endif
  if (frames.empty()) GTEST_SKIP() << "no stack frames on this platform";
  const auto described = platform::process::describe_frames(frames);
  ASSERT_FALSE(described.empty());
  EXPECT_EQ(described.front().frame, 0u);
  EXPECT_EQ(described.back().frame, frames.size() - 1);
  expect_named(described.front(), "TestBody");
}

[[gnu::noinline]] void take_frames_of_caller(platform::process::Frames& frames) {
  frames = platform::process::stack_frames();
}

std::atomic<std::uint32_t> last_line_noted{0};

[[gnu::noinline]] std::uint32_t line_here(std::uint32_t line) {
  last_line_noted.store(line);
  return line;
}

std::atomic<int> calls_returned{0};

// The frames taken `depth` calls below this one, each call returning to the same place.
[[gnu::noinline]] platform::process::Frames frames_at_depth(int depth) {
  platform::process::Frames frames =
      depth == 0 ? platform::process::stack_frames() : frames_at_depth(depth - 1);
  calls_returned.fetch_add(1);  // work after each call, so that neither becomes a jump
  return frames;
}

#ifndef _WIN32
// A sanitizer's interceptor of backtrace() takes a frame of its own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t interceptor_frames = 1;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t interceptor_frames = 1;
#else
constexpr std::size_t interceptor_frames = 0;
#endif
#else
constexpr std::size_t interceptor_frames = 0;
#endif

// A failure deep in a stack shows the frames nearest to it, the nearest first: of the 128 that
// the C library is asked for, all but stack_frames' own (and an interceptor's).
TEST(Backtrace, ADeepStackGivesTheFramesNearestTheCall) {
  const platform::process::Frames frames = frames_at_depth(200);
  const std::size_t expected = 127 - interceptor_frames;
  ASSERT_EQ(frames.size(), expected);
  EXPECT_NE(frames[0], frames[1]);
  EXPECT_EQ(static_cast<std::size_t>(std::count(frames.begin(), frames.end(), frames[1])),
            expected - 1);
}
#endif

#ifdef _WIN32

// A failure deep in a stack shows the 62 frames nearest to it, the nearest first: where the
// innermost call took them, then 61 of the calls below it.
TEST(Backtrace, ADeepStackGivesItsSixtyTwoInnermostFrames) {
  const platform::process::Frames frames = frames_at_depth(100);
  ASSERT_EQ(frames.size(), 62u);
  EXPECT_NE(frames[0], frames[1]);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), frames[1]), 61);
}
#endif

[[gnu::noinline]] void first_of_two_neighbours() {
  static_cast<void>(platform::process::stack_frames());
}

[[gnu::noinline]] void second_of_two_neighbours() {
  static_cast<void>(platform::process::stack_frames());
}

TEST(Backtrace, AFrameIsDescribedByItsCallNotByWhatFollowsIt) {
  // A return address is the first byte after its call: the next line's code, or where the
  // call ends its function, the next function's.
  platform::process::Frames frames;
  // The call and its line in one statement: a line of no code of its own before the call
  // would share the call's address in an optimised build's line table, and Wine's DbgHelp
  // answers the first line at an address.
  const std::uint32_t call_line = (take_frames_of_caller(frames), __LINE__);
  // A call of its own right after, so that the optimiser moves no other code between.
  const std::uint32_t next_line = line_here(__LINE__);
#if defined(_WIN32) || defined(__GLIBC__)
  ASSERT_GE(frames.size(), 2u);
#endif
  if (frames.size() < 2) GTEST_SKIP() << "no stack frames on this platform";
  const auto described = platform::process::describe_frames({frames[1]});
  ASSERT_FALSE(described.empty());
  expect_named(described.front(), "TestBody");
  if (!described.front().file.empty()) {
    EXPECT_EQ(described.front().line, call_line) << "the line after it: " << next_line;
  }
  // The first byte of a function, as a return address, belongs to a call that ended the code
  // before it, never to the function itself.
  for (const auto start : {reinterpret_cast<std::uintptr_t>(&first_of_two_neighbours),
                           reinterpret_cast<std::uintptr_t>(&second_of_two_neighbours)}) {
    const auto at_start = platform::process::describe_frames({start});
    const auto inside = platform::process::describe_frames({start + 1});
    ASSERT_FALSE(at_start.empty());
    ASSERT_FALSE(inside.empty());
    EXPECT_NE(inside.back().function.find("_of_two_neighbours"), std::string::npos)
        << inside.back().function;
    EXPECT_NE(at_start.back().function, inside.back().function);
  }
  first_of_two_neighbours();
  second_of_two_neighbours();
}

// A name of 960 characters, made by the preprocessor: longer than most, shorter than the 1024
// that a frame's name is read up to.
#define CORVANE_JOINED(a, b) a##b
#define CORVANE_TWICE(a) CORVANE_JOINED(a, a)
#define CORVANE_LONG_NAME \
  CORVANE_TWICE(          \
      CORVANE_TWICE(CORVANE_TWICE(CORVANE_TWICE(CORVANE_TWICE(CORVANE_TWICE(long_name_part_))))))

platform::process::Frames long_named_frames;

[[gnu::noinline]] void CORVANE_LONG_NAME() {
  long_named_frames = platform::process::stack_frames();
}

TEST(Backtrace, AFunctionOfALongNameIsNamedWhole) {
  CORVANE_LONG_NAME();
  const platform::process::Frames frames = long_named_frames;
  if (frames.empty()) GTEST_SKIP() << "no stack frames on this platform";
  const auto described = platform::process::describe_frames({frames.front()});
  ASSERT_FALSE(described.empty());
  std::string name;
  while (name.size() < 960) name += "long_name_part_";
  expect_named(described.front(), name);
}

#ifndef _WIN32
[[gnu::always_inline]] inline void take_frames_inlined(platform::process::Frames& frames) {
  frames = platform::process::stack_frames();
}

[[gnu::noinline]] void call_inlined_code(platform::process::Frames& frames) {
  take_frames_inlined(frames);
  last_line_noted.store(0);  // work after the call, so that it does not become a jump
}

// A frame in code inlined into another function names both, the inlined one first, each by
// its own name and file.
TEST(Backtrace, AFrameInInlinedCodeNamesEachFunctionInnermostFirst) {
  platform::process::Frames frames;
  call_inlined_code(frames);
  ASSERT_FALSE(frames.empty());
  const auto described = platform::process::describe_frames({frames.front()});
  ASSERT_EQ(described.size(), 2u);
  expect_named(described[0], "take_frames_inlined");
  expect_named(described[1], "call_inlined_code");
  for (const auto& entry : described) EXPECT_EQ(entry.frame, 0u);
}

// What the line tables leave out: code without them is named by its symbol alone, with no
// file; line 1 is a line like any other; and code ahead of a unit's lines has no line.
TEST(Backtrace, EachFrameTellsWhatTheProgramKnowsOfIt) {
  const auto without_lines = test_support::frames_without_line_tables();
  ASSERT_FALSE(without_lines.empty());
  const auto described = platform::process::describe_frames({without_lines.front()});
  ASSERT_EQ(described.size(), 1u);
  EXPECT_EQ(described[0].function, "test_support::frames_without_line_tables()");
  EXPECT_EQ(described[0].file, "");
  EXPECT_EQ(described[0].line, 0u);

  const auto on_line_one = test_support::frames_on_line_one();
  ASSERT_FALSE(on_line_one.empty());
  const auto first_line = platform::process::describe_frames({on_line_one.front()});
  ASSERT_EQ(first_line.size(), 1u);
  EXPECT_EQ(first_line[0].function, "test_support::frames_on_line_one()");
  EXPECT_NE(first_line[0].file.find("frames_on_line_one.cpp"), std::string::npos);
  EXPECT_EQ(first_line[0].line, 1u);

#ifdef CORVANE_CODE_BEFORE_LINES
  // Code that the line tables of its unit do not reach is known by the unit's file alone.
  const auto before_lines =
      platform::process::describe_frames({test_support::code_before_lines() + 1});
  ASSERT_EQ(before_lines.size(), 1u);
  EXPECT_NE(before_lines[0].file.find("frames_before_lines.cpp"), std::string::npos);
  EXPECT_EQ(before_lines[0].line, 0u);
#endif
}
#endif

#ifdef _WIN32
TEST(Backtrace, DbgHelpComesFromTheSystemAndLooksInTheProgramsFolder) {
  static_cast<void>(platform::process::describe_frames(platform::process::stack_frames()));
  const HMODULE dbghelp = ::GetModuleHandleW(L"dbghelp.dll");
  if (!test_support::dbghelp_available()) {
    // Nothing took its place: no copy from the program's folder or the current directory.
    EXPECT_EQ(dbghelp, nullptr);
    return;
  }
  ASSERT_NE(dbghelp, nullptr);
  wchar_t system[MAX_PATH];
  const UINT system_length = ::GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(system_length, 0u);
  wchar_t loaded[MAX_PATH];
  const DWORD loaded_length = ::GetModuleFileNameW(dbghelp, loaded, MAX_PATH);
  ASSERT_GT(loaded_length, system_length);
  EXPECT_EQ(::CompareStringOrdinal(loaded, static_cast<int>(system_length), system,
                                   static_cast<int>(system_length), TRUE),
            CSTR_EQUAL)
      << platform::process::env("SystemRoot").value_or("");

  using GetSearchPath = BOOL(WINAPI*)(HANDLE, PWSTR, DWORD);
  const auto get_search_path = reinterpret_cast<GetSearchPath>(
      reinterpret_cast<void (*)()>(::GetProcAddress(dbghelp, "SymGetSearchPathW")));
  ASSERT_NE(get_search_path, nullptr);
  wchar_t search_path[4096] = {};
  ASSERT_TRUE(get_search_path(::GetCurrentProcess(), search_path, 4096));
  wchar_t program[MAX_PATH];
  const DWORD program_length = ::GetModuleFileNameW(nullptr, program, MAX_PATH);
  ASSERT_GT(program_length, 0u);
  const std::wstring_view program_path(program, program_length);
  EXPECT_TRUE(std::wstring_view(search_path) ==
              program_path.substr(0, program_path.find_last_of(L"\\/")));
}
#endif

TEST(Backtrace, AddressesWithoutSymbolsAreDescribedByWhatLittleIsKnown) {
  // No module lies in the lowest 64 KiB; 0x1100 is where a module's code would start.
  const platform::process::Frames frames = {1, 0x10, 0x1100, ~std::uintptr_t{0} - 8};
  const auto described = platform::process::describe_frames(frames);
  ASSERT_EQ(described.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(frames[i]);
    EXPECT_EQ(described[i].frame, i);
    EXPECT_EQ(described[i].file, "");
    EXPECT_EQ(described[i].function, "");
    EXPECT_EQ(described[i].module, "");
  }
}

#ifdef _WIN32
TEST(Backtrace, AFrameNamesItsModuleAndWhereInItTheAddressLies) {
  const HMODULE program = ::GetModuleHandleW(nullptr);
  const auto address = reinterpret_cast<std::uintptr_t>(&second_of_two_neighbours) + 1;
  const auto described = platform::process::describe_frames({address});
  ASSERT_EQ(described.size(), 1u);
  EXPECT_EQ(described.front().module, "platform_tests.exe");
  EXPECT_EQ(described.front().offset, address - reinterpret_cast<std::uintptr_t>(program));
}
#endif

TEST(Backtrace, OnlyMangledNamesAreDemangled) {
  struct Row {
    const char* symbol;
    const char* shown;
  };
  const Row rows[] = {
      {"_ZN3app7logging9rotate_lsEv", "app::logging::rotate_ls()"},
      {"main", "main"},
      // Plain C names that also spell a type code.
      {"f", "f"},
      {"Sa", "Sa"},
      // A name the demangler cannot read stays as it was.
      {"_Z", "_Z"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(platform::process::demangled(row.symbol), row.shown) << row.symbol;
  }
#ifdef __GLIBC__
  // The demangler's own copy is freed: naming frames again and again keeps no memory.
  const std::size_t before = ::mallinfo2().uordblks;
  for (int i = 0; i < 4000; ++i) static_cast<void>(platform::process::demangled(rows[0].symbol));
  EXPECT_LT(::mallinfo2().uordblks, before + 16384);
#endif
}

#ifndef _WIN32
// The device and file a descriptor refers to, or nothing when it is closed.
std::optional<std::pair<dev_t, ino_t>> identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

// Whether `fd` stands in for a closed stream as it should: read-only, so that standard input
// reads as empty and a write to standard output or error fails as on a closed descriptor.
bool stands_in_for_a_closed_stream(int fd) {
  if ((::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) return false;
  char byte = 0;
  if (fd == 0) return ::read(fd, &byte, 1) == 0;
  return ::write(fd, "x", 1) == -1 && errno == EBADF;
}

// Closes the standard descriptors in `closed`, prepares, and opens a file: the process ends
// with 0 when every closed one is the null device standing in for the closed stream, the open
// ones are what they were, and the file got a number of its own.
[[noreturn]] void close_then_prepare(std::initializer_list<int> closed) {
  const auto null = identity(::open("/dev/null", O_RDONLY));
  std::optional<std::pair<dev_t, ino_t>> before[3];
  for (int fd = 0; fd < 3; ++fd) before[fd] = identity(fd);
  for (const int fd : closed) ::close(fd);
  bool ok = platform::process::prepare_surroundings().has_value();
  const int file = ::open(".", O_RDONLY);
  ok = ok && file > 2;
  for (int fd = 0; fd < 3; ++fd) {
    const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
    ok = ok && identity(fd) == (was_closed ? null : before[fd]);
    ok = ok && (!was_closed || stands_in_for_a_closed_stream(fd));
  }
  std::_Exit(ok ? 0 : 1);
}

// Open standard descriptors are left as they are, whatever errno held before: no null device
// is opened in their place.
TEST(PrepareSurroundingsDeathTest, OpenStandardDescriptorsTakeNoNullDevice) {
  EXPECT_EXIT(
      {
        const int free_before = ::open("/dev/null", O_RDONLY);
        ::close(free_before);
        errno = EBADF;
        const bool prepared = platform::process::prepare_surroundings().has_value();
        const int free_after = ::open("/dev/null", O_RDONLY);
        std::_Exit(prepared && free_after == free_before ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(PrepareSurroundingsDeathTest, AClosedStandardDescriptorBecomesTheNullDevice) {
  EXPECT_EXIT(close_then_prepare({}), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(close_then_prepare({0}), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(close_then_prepare({1}), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(close_then_prepare({2}), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(close_then_prepare({0, 2}), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(close_then_prepare({0, 1, 2}), testing::ExitedWithCode(0), "");
}

// Prepares, then writes a byte where the system would end the process by a signal: the
// process ends with 0 when the write failed with `expected` instead.
[[noreturn]] void prepare_then_write_past(int expected) {
  bool ok = platform::process::prepare_surroundings().has_value();
  int fd = -1;
  if (expected == EPIPE) {
    int ends[2];
    ok = ok && ::pipe(ends) == 0 && ::close(ends[0]) == 0;
    fd = ends[1];
  } else {
    rlimit none{};
    ok = ok && ::getrlimit(RLIMIT_FSIZE, &none) == 0;
    none.rlim_cur = 0;
    // The program's own lookup, which an empty TMPDIR does not fail.
    const auto base = platform::fs::temp_dir();
    ok = ok && base.has_value();
    const auto path = base.value_or("/tmp") / ("corvane_prepare_" + std::to_string(::getpid()));
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::unlink(path.c_str());
    ok = ok && ::setrlimit(RLIMIT_FSIZE, &none) == 0;
  }
  ok = ok && ::write(fd, "x", 1) == -1 && errno == expected;
  std::_Exit(ok ? 0 : 1);
}

TEST(PrepareSurroundingsDeathTest, AWriteToAClosedPipeOrPastTheFileSizeLimitFails) {
  EXPECT_EXIT(prepare_then_write_past(EPIPE), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(prepare_then_write_past(EFBIG), testing::ExitedWithCode(0), "");
}
#endif

void say_exit_handlers_ran() {
  static_cast<void>(platform::console::write(platform::console::Stream::err, "exit handler\n"));
}

TEST(ExitNowDeathTest, EndsWithStatusAndRunsNoExitHandler) {
  EXPECT_EXIT(
      {
        std::atexit(say_exit_handlers_ran);
        platform::process::exit_now(101);
      },
      testing::ExitedWithCode(101), "^$");
}

}  // namespace
