#pragma once
// Where a piece of UTF-8 text ends inside a character that the next piece completes, for
// output that converts each piece as it comes (a Windows console takes UTF-16). It is pure so
// that both builds can test it.

#include <cstddef>
#include <string_view>

#include "text/utf8.hpp"

namespace platform::detail {

/// The number of bytes at the end of `text` that begin a character without ending it: a lead
/// byte and fewer continuation bytes than it announces, each as UTF-8 allows them there. 0
/// when the text ends with a whole character or with bytes that no continuation could mend.
[[nodiscard]] inline std::size_t unfinished_utf8_tail(std::string_view text) noexcept {
  constexpr std::size_t longest = 4;
  for (std::size_t back = 1; back < longest && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0u) == 0x80u) continue;  // a continuation byte: the lead is further back
    // The lead bytes of two- to four-byte characters; 0xC0, 0xC1 and 0xF5 upward begin none.
    if (byte < 0xC2u || byte > 0xF4u) return 0;
    // A truncated character decodes as one ill-formed subpart that runs to the end.
    const text::Decoded d = text::decode(text.substr(text.size() - back));
    return !d.valid && d.length == back ? back : 0;
  }
  return 0;
}

}  // namespace platform::detail
