#pragma once
// The command line as read: every occurrence of every option of the table, and the free
// arguments, before any of them is judged.

#include <array>
#include <cstddef>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "options/options.hpp"
#include "options/settings.hpp"
#include "options/table.hpp"

namespace runner::options {

/// Each option's values in command-line order (a flag has one "" per occurrence), and the free
/// arguments.
struct CommandLine {
  std::array<std::vector<std::string>, option_count> given;
  std::vector<std::string> filters;

  void record(const OptionSpec& spec, std::string_view value) {
    given[row_of(spec)].emplace_back(value);
  }
  [[nodiscard]] const std::vector<std::string>& of(const OptionSpec& spec) const {
    return given[row_of(spec)];
  }
  [[nodiscard]] bool has(const OptionSpec& spec) const { return !of(spec).empty(); }
  [[nodiscard]] const std::string* value(const OptionSpec& spec) const {
    const auto& v = of(spec);
    return v.empty() ? nullptr : &v.front();
  }
};

/// The usage error whose message is `parts` joined.
[[nodiscard]] inline UsageError usage(std::initializer_list<std::string_view> parts) {
  return {concat(parts)};
}

/// The options and free arguments of `args` (program path first, every argument valid
/// UTF-8). The first unknown option, value-taking option without a value, or flag written
/// with "=" is a usage error.
[[nodiscard]] std::expected<CommandLine, UsageError> read_command_line(
    std::span<const std::string> args);

}  // namespace runner::options
