#include "wide.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/utf8.hpp"

namespace platform::windows {
namespace {

using text::is_high_surrogate;
using text::is_low_surrogate;

void append_utf16(std::wstring& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<wchar_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

std::string to_utf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(wide[i]));
    if (is_high_surrogate(unit) && i + 1 < wide.size()) {
      const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(wide[i + 1]));
      if (is_low_surrogate(next)) {
        text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    // An unpaired surrogate keeps its value, in a form a validating reader rejects.
    text::append_utf8(out, unit);
  }
  return out;
}

std::wstring to_wide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const text::Decoded d = text::decode(utf8.substr(i));
    append_utf16(out, d.code_point);
    i += d.length;
  }
  return out;
}

std::size_t whole_pairs_prefix(std::wstring_view text, std::size_t most) noexcept {
  std::size_t length = text.size() < most ? text.size() : most;
  if (length < text.size() &&
      is_high_surrogate(static_cast<char32_t>(static_cast<std::uint16_t>(text[length - 1])))) {
    --length;
  }
  return length;
}

}  // namespace platform::windows
