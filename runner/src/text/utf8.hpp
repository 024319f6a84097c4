#pragma once
// UTF-8 validation and repair.

#include <string>
#include <string_view>

namespace runner::text {

/// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values above
/// U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

/// `bytes` with each maximal invalid subsequence replaced by U+FFFD, the way the Unicode
/// standard recommends; valid input comes back unchanged.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

}  // namespace runner::text
