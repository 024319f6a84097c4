#pragma once
// What each operating system says about its own error codes.

#include <string>
#include <string_view>

namespace platform::detail {

/// The kind phrase of a system error code (see error_kind).
[[nodiscard]] std::string_view system_kind(int code) noexcept;

/// The system's own text for a code, without a trailing line break or full stop.
[[nodiscard]] std::string system_message(int code);

}  // namespace platform::detail
