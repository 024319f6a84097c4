#pragma once
// Conversions between the program's UTF-8 texts and Windows' UTF-16.

#include <cstddef>
#include <cstdint>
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

/// Appends the lowest `digits` hexadecimal digits of `value` to `text`, the most significant
/// first, in lower case: the way the names made from a file's or a volume's number spell it.
inline void append_hex(std::wstring& text, std::uint64_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    text += L"0123456789abcdef"[(value >> shift) & 0xFU];
  }
}

}  // namespace platform::windows
