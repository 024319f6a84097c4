#pragma once
// The portable kinds of error, and what each operating system says about its own codes.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::detail {

/// The portable conditions errors are told apart by; error_kind() gives each its phrase.
enum class ErrorKind : std::uint8_t {
  not_found,
  permission_denied,
  already_exists,
  not_a_directory,
  is_a_directory,
  directory_not_empty,
  broken_pipe,
  storage_full,
  invalid_input,
  interrupted,
  write_zero,
  other,
};

/// The kind of any error: the write-zero category's, a system code's as the system means it,
/// or a portable condition's.
[[nodiscard]] ErrorKind kind_of(const std::error_code& ec) noexcept;

/// The kind of a portable condition (std::errc), by the one table of them.
[[nodiscard]] ErrorKind portable_kind(const std::error_code& ec) noexcept;

/// The kind of a system error code, by the system's own meaning of it.
[[nodiscard]] ErrorKind system_kind(int code) noexcept;

/// The system's own text for a code, without a trailing line break or full stop.
[[nodiscard]] std::string system_message(int code);

}  // namespace platform::detail
