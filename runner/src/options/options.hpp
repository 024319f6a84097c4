#pragma once
// The parsed command line and settings, and the parser that makes them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "report/formats.hpp"
#include "report/time_limits.hpp"
#include "runner/entry.hpp"

namespace runner::options {

enum class IgnoredSelection { normal, include, only };

/// Whether the report is coloured: on a terminal (with capture on), always or never.
enum class ColorMode { automatic, always, never };

struct RunnerOptions {
  bool list = false;
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skip;
  IgnoredSelection ignored_selection = IgnoredSelection::normal;
  bool exclude_expected_failures = false;
  bool force_run_in_process = false;
  bool run_checks = true;
  bool run_benchmarks = false;
  std::optional<std::string> logfile;  ///< UTF-8 path text, as given
  bool no_capture = false;
  std::optional<std::size_t> test_threads;  ///< never 0
  ColorMode color = ColorMode::automatic;
  const report::FormatRow* format = &report::default_format;
  bool show_output = false;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<report::TimeLimits> time_limits;
  bool fail_fast = false;
};

struct HelpRequested {};

/// A usage error: "error: " + message goes to standard error.
struct UsageError {
  std::string message;
};

/// A failure of the runner itself (a bad setting, say): the failure notice of the main
/// thread, naming `where` in the runner's source, goes to standard error.
struct RuntimeFailure {
  std::string message;
  std::source_location where = std::source_location::current();
};

using ParseOutcome = std::variant<HelpRequested, UsageError, RuntimeFailure, RunnerOptions>;

/// Environment lookup: the raw value of a variable, or nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

/// Parses `args` (program path first) and the settings that parsing reads. Never throws.
[[nodiscard]] ParseOutcome parse(std::span<const std::string> args, const EnvLookup& env);

/// The help output for a program invoked as `program` ("..." when there is no argument).
[[nodiscard]] std::string help_text(std::string_view program);

/// The worker count from the thread-count setting, read when a run starts without
/// --test-threads: nothing when the setting is absent or not valid text.
[[nodiscard]] std::variant<std::monostate, std::size_t, RuntimeFailure> thread_count_setting(
    const EnvLookup& env);

/// The worker stack size from the stack-size setting; 2 MiB when absent or unusable, and
/// 256 KiB, what the checks need with room to spare, when it asks for less.
[[nodiscard]] std::size_t stack_size_setting(const EnvLookup& env);

/// True when the backtrace setting is present, valid text, and not "0".
[[nodiscard]] bool backtraces_on_setting(const EnvLookup& env);

}  // namespace runner::options
