#pragma once
// UTF-8 decoding, validation and repair, by the rules of the Unicode standard: no overlong
// forms, no surrogates, nothing above U+10FFFF; an ill-formed sequence is replaced by one
// U+FFFD per maximal subpart.

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t replacement_character = 0xFFFD;

/// The leading half of a UTF-16 surrogate pair, U+D800 to U+DBFF; not a character.
[[nodiscard]] constexpr bool is_high_surrogate(char32_t u) noexcept {
  return u >= 0xD800 && u <= 0xDBFF;
}
/// The trailing half of a UTF-16 surrogate pair, U+DC00 to U+DFFF; not a character.
[[nodiscard]] constexpr bool is_low_surrogate(char32_t u) noexcept {
  return u >= 0xDC00 && u <= 0xDFFF;
}

/// One step of decoding.
struct Decoded {
  char32_t code_point;  ///< the character, or U+FFFD for an ill-formed sequence
  std::size_t length;   ///< bytes taken: the character's, or the ill-formed maximal subpart's
  bool valid;
};

/// Decodes the sequence that starts `bytes`, which must not be empty. An ill-formed sequence
/// takes its maximal subpart (at least one byte): the bytes that one U+FFFD stands for.
[[nodiscard]] Decoded decode(std::string_view bytes) noexcept;

/// True when `bytes` is well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

/// `bytes` with each maximal ill-formed subpart replaced by U+FFFD; valid input comes back
/// unchanged.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

/// `bytes` itself when it is well-formed; otherwise its repair (as to_valid_utf8 makes it),
/// kept in `repaired`. Valid text, the common case, is not copied.
[[nodiscard]] std::string_view as_valid_utf8(std::string_view bytes, std::string& repaired);

/// Appends the UTF-8 form of `code_point` (at most U+10FFFF). A surrogate gets its
/// three-byte form, which is not valid UTF-8, so that a validating reader can tell it.
void append_utf8(std::string& to, char32_t code_point);

}  // namespace text
