// The settings read when a run starts: the worker count and the worker stack size, and the
// numbers they are read as.

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fake_env.hpp"
#include "options/options.hpp"
#include "options/settings.hpp"

namespace {

using runner::options::RuntimeFailure;
using test_support::FakeEnv;

FakeEnv env_with(std::string_view name, std::optional<std::string_view> value) {
  FakeEnv env;
  if (value) env.vars.emplace(name, *value);
  return env;
}

TEST(ThreadCountSetting, Values) {
  struct Case {
    std::optional<std::string_view> value;
    std::string_view outcome;  // "none", a count, or the failure message
  };
  std::vector<Case> cases = {
      {std::nullopt, "none"},
      {"4", "4"},
      {"+4", "4"},
      {"0004", "4"},
      {"\xFF", "none"},
      {"0", "CORVANE_TEST_THREADS is `0`, should be a positive integer."},
      {"+00", "CORVANE_TEST_THREADS is `+00`, should be a positive integer."},
      {"", "CORVANE_TEST_THREADS is ``, should be a positive integer."},
      {" 4", "CORVANE_TEST_THREADS is ` 4`, should be a positive integer."},
      {"-1", "CORVANE_TEST_THREADS is `-1`, should be a positive integer."},
      {"18446744073709551616",
       "CORVANE_TEST_THREADS is `18446744073709551616`, should be a positive integer."},
  };
  // A count is as wide as a machine word: past 32 bits only a 64-bit build takes it.
  const bool wide = std::numeric_limits<std::size_t>::digits == 64;
  cases.push_back({"4294967296", wide ? "4294967296"
                                      : "CORVANE_TEST_THREADS is `4294967296`, should be a "
                                        "positive integer."});
  cases.push_back({"18446744073709551615",
                   wide ? "18446744073709551615"
                        : "CORVANE_TEST_THREADS is `18446744073709551615`, should be a positive "
                          "integer."});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value.value_or("(absent)")));
    FakeEnv env = env_with("CORVANE_TEST_THREADS", c.value);
    const auto result = runner::options::thread_count_setting(env.lookup());
    std::string outcome = "none";
    if (const auto* count = std::get_if<std::size_t>(&result)) outcome = std::to_string(*count);
    if (const auto* failure = std::get_if<RuntimeFailure>(&result)) {
      outcome = failure->message;
      EXPECT_NE(std::string_view(failure->where.file_name()).find("runner/src/options/"),
                std::string_view::npos);
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(StackSizeSetting, UnusableValuesGiveTheDefaultAndSmallOnesTheFloor) {
  struct Case {
    std::optional<std::string_view> value;
    std::size_t bytes;
  };
  std::vector<Case> cases = {
      {std::nullopt, 2097152},
      {"+8388608", 8388608},
      {"0", 2097152},
      {"abc", 2097152},
      {"", 2097152},
      {"-1", 2097152},
      {"\xFF", 2097152},
      {"18446744073709551616", 2097152},
      // Below what the checks need, the floor of 256 KiB.
      {"1", 262144},
      {"4096", 262144},
      {"16384", 262144},
      {"20480", 262144},
      {"65536", 262144},
      {"262143", 262144},
      {"262144", 262144},
      {"262145", 262145},
  };
  // A size is as wide as a machine word.
  const bool wide = std::numeric_limits<std::size_t>::digits == 64;
  cases.push_back({"4294967296", wide ? static_cast<std::size_t>(4294967296ULL) : 2097152});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value.value_or("(absent)")));
    FakeEnv env = env_with("CORVANE_TEST_STACK_SIZE", c.value);
    EXPECT_EQ(runner::options::stack_size_setting(env.lookup()), c.bytes);
  }
}

// A number is read from its view alone, though the text it is cut from goes on with digits.
TEST(ParseUnsigned, ReadsItsViewOnly) {
  const std::string_view whole = "+1234";
  const auto number = runner::options::parse_unsigned(whole.substr(0, 3), 100);
  ASSERT_TRUE(number.has_value()) << number.error();
  EXPECT_EQ(*number, 12U);
}

}  // namespace
