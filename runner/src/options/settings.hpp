#pragma once
// What the parser shares with the environment settings: their names, the reading of a
// setting, and the one unsigned-decimal reader behind every number of the command line
// and the settings.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "options/options.hpp"

namespace runner::options {

inline constexpr std::string_view unstable_setting = "CORVANE_TEST_UNSTABLE";
inline constexpr std::string_view nocapture_setting = "CORVANE_TEST_NOCAPTURE";
inline constexpr std::string_view shuffle_setting_name = "CORVANE_TEST_SHUFFLE";
inline constexpr std::string_view shuffle_seed_setting_name = "CORVANE_TEST_SHUFFLE_SEED";
inline constexpr std::string_view time_unit_setting = "CORVANE_TEST_TIME_UNIT";
inline constexpr std::string_view time_integration_setting = "CORVANE_TEST_TIME_INTEGRATION";
inline constexpr std::string_view time_doc_example_setting = "CORVANE_TEST_TIME_DOC_EXAMPLE";
inline constexpr std::string_view threads_setting = "CORVANE_TEST_THREADS";
inline constexpr std::string_view stack_size_setting_name = "CORVANE_TEST_STACK_SIZE";
inline constexpr std::string_view backtrace_setting = "CORVANE_BACKTRACE";

/// The parts joined into one text; the messages are assembled from pieces this way.
[[nodiscard]] inline std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) out += part;
  return out;
}

/// The value of `name` when it is set and valid UTF-8; any other value counts as absent.
[[nodiscard]] std::optional<std::string> read_setting(const EnvLookup& env, std::string_view name);

/// `text` as an optional "+" and one or more ASCII digits with a value of at most `max`;
/// otherwise the reason: empty string, invalid digit, or too large.
[[nodiscard]] std::expected<std::uint64_t, std::string_view> parse_unsigned(
    std::string_view text, std::uint64_t max) noexcept;

/// True when the capture setting is present with a value other than "0".
[[nodiscard]] bool capture_off_setting(const EnvLookup& env);

/// True when the shuffle setting is present with a value other than "0".
[[nodiscard]] bool shuffle_on_setting(const EnvLookup& env);

/// The seed from the shuffle-seed setting, nothing when absent; a value that is not a 64-bit
/// unsigned decimal is a runtime failure.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, RuntimeFailure> shuffle_seed_setting(
    const EnvLookup& env);

/// The limits from the unit, integration and documentation-example time settings, read in
/// that order; the first bad one is a runtime failure and the rest are not read.
[[nodiscard]] std::expected<report::TimeLimits, RuntimeFailure> time_limits_setting(
    const EnvLookup& env, bool fail_on_critical);

}  // namespace runner::options
