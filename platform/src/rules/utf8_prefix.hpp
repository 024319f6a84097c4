#pragma once
// Cutting UTF-8 text to a byte limit without splitting a character, for systems that keep
// thread names in a fixed number of bytes.

#include <cstddef>
#include <string_view>

namespace platform::detail {

/// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a
/// multibyte UTF-8 sequence.
[[nodiscard]] inline std::string_view utf8_prefix(std::string_view text,
                                                  std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  // A continuation byte at the cut means the character it belongs to started before it.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) --cut;
  return text.substr(0, cut);
}

}  // namespace platform::detail
