#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

TEST(Backtrace, OneFramePerLine) {
  const std::string text = platform::process::describe_frames(platform::process::stack_frames());
#if defined(_WIN32) || defined(__GLIBC__)
  ASSERT_FALSE(text.empty());
#endif
  if (text.empty()) GTEST_SKIP() << "no backtrace on this platform";
  EXPECT_EQ(text.back(), '\n');
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  EXPECT_GE(lines, 2u) << text;
  EXPECT_EQ(text.find("\n\n"), std::string::npos) << text;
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
