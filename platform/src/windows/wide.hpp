#pragma once
// Conversions between the program's UTF-8 texts and Windows' UTF-16.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::windows {

/// UTF-16 to UTF-8. An unpaired surrogate becomes its three-byte form, which is not valid
/// UTF-8, so that a caller that validates can tell it; nothing is lost or replaced.
[[nodiscard]] std::string to_utf8(std::wstring_view wide);

/// UTF-8 to UTF-16; each invalid sequence becomes U+FFFD.
[[nodiscard]] std::wstring to_wide(std::string_view utf8);

/// The length of the longest start of `text` of at most `most` units (2 or more) that does not
/// end between the halves of a surrogate pair.
[[nodiscard]] std::size_t whole_pairs_prefix(std::wstring_view text, std::size_t most) noexcept;

}  // namespace platform::windows
