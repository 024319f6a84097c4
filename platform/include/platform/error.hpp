#pragma once
// Errors of the platform layer: the system's own codes, plus the one error that is not the
// system's (a write that accepted no byte), and the single rendering the program shows.

#include <string>
#include <string_view>
#include <system_error>

namespace platform {

/// The category of a write that accepted no byte; its message is "failed to write whole buffer".
[[nodiscard]] const std::error_category& write_zero_category() noexcept;

/// The error of a write that accepted no byte.
[[nodiscard]] std::error_code write_zero_error() noexcept;

/// The error of the last failed system call on this thread (`errno` or `GetLastError()`),
/// in the system category. Call it at the failing call, before anything can reset it.
[[nodiscard]] std::error_code last_error() noexcept;

/// The portable condition of an error as a short lower-case phrase: "not found",
/// "permission denied", "already exists", "not a directory", "is a directory",
/// "directory not empty", "broken pipe", "storage full", "invalid input", "interrupted",
/// "write zero", or "other". Windows codes are classified by their own meaning.
[[nodiscard]] std::string_view error_kind(const std::error_code& ec) noexcept;

/// Renders `{kind}: {message} (os error {code})` for a system error and `{kind}: {message}`
/// for any other; `{kind}` is the portable condition in a few lower-case words.
[[nodiscard]] std::string describe(const std::error_code& ec);

}  // namespace platform
