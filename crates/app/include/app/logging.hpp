#pragma once
// The rotating file logger: one active file, `corvane.log`, in a directory named on every
// call, and numbered archives `corvane.log.1` (the newest) upward. It keeps no state between
// calls; the directory's contents are the only record of the file set.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace app::logging {

/// The logger's settings, read-only to the logger; it defines no defaults and validates
/// nothing (0 is meaningful for both numbers).
struct LogConfig {
  std::uint64_t max_files;  ///< number of archives retained
  std::uint64_t max_bytes;  ///< the active file rotates before a write once it has this size
  bool mirror_to_console;   ///< also print each line to standard output
};

/// Shifts the file set in `dir` by one place: archives below `max_files` move one number up,
/// the active file becomes archive 1, and `corvane.log.(max_files+1)` is deleted. Returns the
/// first system error unchanged; completed steps stay done. A `max_files` of the largest
/// 64-bit value returns `std::errc::value_too_large` and touches nothing.
[[nodiscard]] std::expected<void, std::error_code> rotate_logs(const std::filesystem::path& dir,
                                                               std::uint64_t max_files);

/// Appends `line` and a line feed to `dir`/corvane.log, creating what is missing and rotating
/// first when the active file has reached `max_bytes`; mirrors the line to standard output on
/// request. Returns the active file's path, or the first system error unchanged.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> write_log_line(
    const std::filesystem::path& dir, const LogConfig& config, std::string_view line);

}  // namespace app::logging
