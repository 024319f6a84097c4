#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "demangle.hpp"
#include "platform/console.hpp"

#ifdef _WIN32
#include <windows.h>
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

#ifndef _WIN32
TEST(Arguments, BytesOfArgv) {
  char program[] = "prog";
  char flag[] = "--x";
  char raw[] = "\xFF\xFE";
  char empty[] = "";
  char* argv[] = {program, flag, raw, empty, nullptr};
  EXPECT_EQ(platform::process::arguments(4, argv),
            (std::vector<std::string>{"prog", "--x", "\xFF\xFE", ""}));
}
#else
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

TEST(WallClock, CountsNanosecondsSinceTheUnixEpoch) {
  const auto reference = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const std::optional<std::uint64_t> now = platform::process::wall_clock_ns();
  ASSERT_TRUE(now);
  // Only a wrong epoch or unit is sought: a minute's slack cannot hide either.
  const auto difference = static_cast<std::int64_t>(*now) - reference.count();
  EXPECT_LT(difference < 0 ? -difference : difference, std::int64_t{60'000'000'000});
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
  EXPECT_NE(described.front().function.find("TestBody"), std::string::npos)
      << described.front().function;
#if !(defined(_WIN32) && defined(__clang__))
  // Wine's DbgHelp reads GCC's line tables, but not clang's.
  EXPECT_NE(described.front().file.find("process_test.cpp"), std::string::npos)
      << described.front().file;
#endif
}

TEST(Backtrace, AddressesWithoutSymbolsAreDescribedByWhatLittleIsKnown) {
  const platform::process::Frames frames = {1, 0x10, ~std::uintptr_t{0} - 8};
  const auto described = platform::process::describe_frames(frames);
  ASSERT_EQ(described.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(described[i].frame, i);
    EXPECT_EQ(described[i].file, "");
  }
}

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
}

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
