#pragma once
// What every scenario begins with, and the ways a scenario fails: a check that does not
// hold, or an operation that had to succeed and returned an error. Either throws a
// runner::Failure naming the caller's position, so every helper takes a defaulted location.

#include <chrono>
#include <expected>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/logging.hpp"

namespace logging_tests {

using Where = std::source_location;

/// How long a run waits for another run to let go of the scratch root: far longer than a whole
/// run takes (well under a second; seconds under a sanitizer or Wine), and short enough that a
/// run that hangs holds up the next one for only a minute.
inline constexpr std::chrono::seconds root_patience{60};

/// How long a run waits for another run's hold before it says, once, on standard error, that
/// it waits: about as long as a person waits before wondering.
inline constexpr std::chrono::seconds wait_notice_after{1};

/// The scenario folder `name` under the scratch root in the user's temporary directory,
/// with whatever an earlier run left there removed: nothing exists at the path on return.
/// Where the temporary directory is shared between users, the scratch root is made the current
/// user's alone first (created with mode 0700 when missing, set to 0700 when it is theirs), and
/// one that is a link or belongs to someone else is refused ("permission denied"); something
/// else in its place fails as the system says. Elsewhere the root is created when missing.
/// The run holds the root first (hold_scratch_root).
[[nodiscard]] std::filesystem::path fresh_scratch_dir(std::string_view name,
                                                      Where where = Where::current());

/// Holds the scratch root `root` for the rest of the run, against other runs of the program:
/// the first scenario of the process to ask takes the hold, waiting up to `patience` while
/// another run has it, and every later one shares it. A wait that outlasts wait_notice_after
/// (with more patience left) is said on standard error, naming the root. When the other run
/// keeps it that long, this and every later scenario of the run fail, naming the root and the
/// wait.
void hold_scratch_root(const std::filesystem::path& root, std::chrono::milliseconds patience,
                       Where where = Where::current());

/// The standard settings: 3 archives, 1024 bytes, no mirror.
[[nodiscard]] app::logging::LogConfig standard_config() noexcept;

/// Ends the scenario with the unexpected-error message for `error`.
[[noreturn]] void fail_unexpected(const std::error_code& error, Where where = Where::current());

/// The value of an operation that had to succeed; an error ends the scenario.
template <class T>
T must(std::expected<T, std::error_code> result, Where where = Where::current()) {
  if (!result) fail_unexpected(result.error(), where);
  return std::move(*result);
}

inline void must(const std::expected<void, std::error_code>& result,
                 Where where = Where::current()) {
  if (!result) fail_unexpected(result.error(), where);
}

/// Creates `dir` with its missing ancestors.
void create_dir(const std::filesystem::path& dir, Where where = Where::current());

/// Creates `path`, or replaces its content, with exactly `bytes`.
void write_seed(const std::filesystem::path& path, std::string_view bytes,
                Where where = Where::current());

/// The whole file as UTF-8 text; bytes that are not valid UTF-8 are an unexpected error.
[[nodiscard]] std::string read_text(const std::filesystem::path& path,
                                    Where where = Where::current());

void check_exists(const std::filesystem::path& path, std::string_view message,
                  Where where = Where::current());
void check_absent(const std::filesystem::path& path, std::string_view message,
                  Where where = Where::current());
void check_contains(std::string_view text, std::string_view part, std::string_view message,
                    Where where = Where::current());
void check_lacks(std::string_view text, std::string_view part, std::string_view message,
                 Where where = Where::current());

/// `text` between double quotes, with quotes, backslashes and control characters escaped,
/// so that a message shows exactly what a file held.
[[nodiscard]] std::string quoted_form(std::string_view text);

}  // namespace logging_tests
