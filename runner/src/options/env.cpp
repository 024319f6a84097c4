#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <limits>
#include <source_location>
#include <system_error>
#include <utility>
#include <variant>

#include "options/options.hpp"
#include "options/settings.hpp"
#include "text/utf8.hpp"

namespace runner::options {
namespace {

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t max_word = std::numeric_limits<std::size_t>::max();
constexpr std::size_t default_stack_size = 2 * 1024 * 1024;
// The deepest worker measured, a failing check writing its notice and backtrace, used 13 KiB
// of its stack in the release and debug builds, 16 KiB under AddressSanitizer and in the
// Windows build under Wine, 24 KiB under ThreadSanitizer. The rest is room for what cannot be
// measured here (Microsoft's DbgHelp, other compilers), so the sanitizer builds need no floor
// of their own. A multiple of the 64 KiB in which Windows reserves stacks: both systems give
// a raised setting the same stack.
constexpr std::size_t min_stack_size = 256 * 1024;

bool is_ascii_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

std::expected<std::uint64_t, RuntimeFailure> duration_part(std::string_view name,
                                                           std::string_view part) {
  const auto ms = parse_unsigned(part, max_u64);
  if (ms) return *ms;
  return std::unexpected(RuntimeFailure{
      concat({"Duration value in variable ", name, " is expected to be a number, but got ", part}),
      std::source_location::current()});
}

std::expected<report::ThresholdPair, RuntimeFailure> time_setting(const EnvLookup& env,
                                                                  std::string_view name,
                                                                  report::ThresholdPair fallback) {
  const auto value = read_setting(env, name);
  if (!value) return fallback;
  const std::string_view text = *value;
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) {
    return std::unexpected(
        RuntimeFailure{concat({"Duration variable ", name,
                               " expected to have 2 numbers separated by comma, but got ", text}),
                       std::source_location::current()});
  }
  const auto warn = duration_part(name, text.substr(0, comma));
  if (!warn) return std::unexpected(warn.error());
  const auto critical = duration_part(name, text.substr(comma + 1));
  if (!critical) return std::unexpected(critical.error());
  if (*critical < *warn) {
    return std::unexpected(
        RuntimeFailure{"Test execution warn time should be less or equal to the critical time",
                       std::source_location::current()});
  }
  return report::ThresholdPair{*warn, *critical};
}

}  // namespace

std::optional<std::string> read_setting(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (value && !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::expected<std::uint64_t, std::string_view> parse_unsigned(std::string_view text,
                                                              std::uint64_t max) noexcept {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  // A stray character makes the text no number at all, however many digits precede it.
  if (digits.empty() || !std::ranges::all_of(digits, is_ascii_digit)) {
    return std::unexpected("invalid digit found in string");
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size() || value > max) {
    return std::unexpected("number too large to fit in target type");
  }
  return value;
}

bool capture_off_setting(const EnvLookup& env) {
  const auto value = read_setting(env, nocapture_setting);
  return value && *value != "0";
}

bool shuffle_on_setting(const EnvLookup& env) {
  const auto value = read_setting(env, shuffle_setting_name);
  return value && *value != "0";
}

bool backtraces_on_setting(const EnvLookup& env) {
  const auto value = read_setting(env, backtrace_setting);
  return value && *value != "0";
}

std::expected<std::optional<std::uint64_t>, RuntimeFailure> shuffle_seed_setting(
    const EnvLookup& env) {
  const auto value = read_setting(env, shuffle_seed_setting_name);
  if (!value) return std::nullopt;
  const auto seed = parse_unsigned(*value, max_u64);
  if (!seed) {
    return std::unexpected(RuntimeFailure{
        concat({shuffle_seed_setting_name, " is `", *value, "`, should be a number."}),
        std::source_location::current()});
  }
  return *seed;
}

std::expected<report::TimeLimits, RuntimeFailure> time_limits_setting(const EnvLookup& env,
                                                                      bool fail_on_critical) {
  report::TimeLimits limits;
  limits.fail_on_critical = fail_on_critical;
  for (const auto& [name, pair] : {std::pair{time_unit_setting, &limits.unit},
                                   std::pair{time_integration_setting, &limits.integration},
                                   std::pair{time_doc_example_setting, &limits.doc_example}}) {
    auto read = time_setting(env, name, *pair);
    if (!read) return std::unexpected(std::move(read.error()));
    *pair = *read;
  }
  return limits;
}

std::variant<std::monostate, std::size_t, RuntimeFailure> thread_count_setting(
    const EnvLookup& env) {
  const auto value = read_setting(env, threads_setting);
  if (!value) return std::monostate{};
  const auto count = parse_unsigned(*value, max_word);
  if (!count || *count == 0) {
    return RuntimeFailure{
        concat({threads_setting, " is `", *value, "`, should be a positive integer."}),
        std::source_location::current()};
  }
  return static_cast<std::size_t>(*count);
}

std::size_t stack_size_setting(const EnvLookup& env) {
  const auto value = read_setting(env, stack_size_setting_name);
  if (!value) return default_stack_size;
  const auto bytes = parse_unsigned(*value, max_word);
  // No thread can run on an empty stack; zero is as unusable as text.
  if (!bytes || *bytes == 0) return default_stack_size;
  // A smaller stack would end the process by a signal instead of the run with its status.
  return std::max(static_cast<std::size_t>(*bytes), min_stack_size);
}

}  // namespace runner::options
