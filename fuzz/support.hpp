#pragma once
// What the fuzz targets share: a broken property stops the run with a description, and a
// UTF-8 decoder of their own that judges a sequence by its value, so that the code under test
// is never its own judge.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

/// `bytes` with everything outside printable ASCII as \xHH, for failure reports.
inline std::string visible(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 0xF];
    }
  }
  return out;
}

/// Reports the property and the texts involved, then aborts so that libFuzzer keeps the input.
[[noreturn]] inline void fail(std::string_view property, std::string_view got = {},
                              std::string_view want = {}) {
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(property.size()),
               property.data());
  const std::string g = visible(got);
  const std::string w = visible(want);
  if (!got.empty()) std::fprintf(stderr, "  got:  \"%s\"\n", g.c_str());
  if (!want.empty()) std::fprintf(stderr, "  want: \"%s\"\n", w.c_str());
  std::abort();
}

inline void require(bool holds, std::string_view property, std::string_view got = {},
                    std::string_view want = {}) {
  if (!holds) fail(property, got, want);
}

struct Decoded {
  std::uint32_t code_point;
  std::size_t length;
};

/// The code point at the start of `s` when a well-formed sequence stands there. Judged by
/// the decoded value (overlong forms, surrogates and values above U+10FFFF are refused), not
/// by a table of byte ranges.
inline std::optional<Decoded> decode_one(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t length = 0;
  std::uint32_t value = 0;
  if (b0 < 0x80) return Decoded{b0, 1};
  if ((b0 & 0xE0U) == 0xC0U) {
    length = 2;
    value = b0 & 0x1FU;
  } else if ((b0 & 0xF0U) == 0xE0U) {
    length = 3;
    value = b0 & 0x0FU;
  } else if ((b0 & 0xF8U) == 0xF0U) {
    length = 4;
    value = b0 & 0x07U;
  } else {
    return std::nullopt;
  }
  if (s.size() < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[k]);
    if ((b & 0xC0U) != 0x80U) return std::nullopt;
    value = (value << 6U) | (b & 0x3FU);
  }
  constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[length]) return std::nullopt;
  if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
  if (value > 0x10FFFF) return std::nullopt;
  return Decoded{value, length};
}

inline bool well_formed(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = decode_one(s.substr(i));
    if (!d) return false;
    i += d->length;
  }
  return true;
}

/// The code points of text already known to be well-formed.
inline std::vector<std::uint32_t> code_points(std::string_view valid) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < valid.size();) {
    const auto d = decode_one(valid.substr(i));
    if (!d) fail("text expected to be well-formed UTF-8", valid);
    out.push_back(d->code_point);
    i += d->length;
  }
  return out;
}

inline void append_utf8(std::string& to, std::uint32_t cp) {
  if (cp < 0x80) {
    to += static_cast<char>(cp);
  } else if (cp < 0x800) {
    to += static_cast<char>(0xC0U | (cp >> 6U));
    to += static_cast<char>(0x80U | (cp & 0x3FU));
  } else if (cp < 0x10000) {
    to += static_cast<char>(0xE0U | (cp >> 12U));
    to += static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU));
    to += static_cast<char>(0x80U | (cp & 0x3FU));
  } else {
    to += static_cast<char>(0xF0U | (cp >> 18U));
    to += static_cast<char>(0x80U | ((cp >> 12U) & 0x3FU));
    to += static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU));
    to += static_cast<char>(0x80U | (cp & 0x3FU));
  }
}

/// The Char production of XML 1.0: what a document may hold, raw or as a reference.
inline bool is_xml_char(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

/// Valid text as the XML writers of the report must carry it: each code point XML cannot
/// hold (C0 controls other than tab, line feed and carriage return; U+FFFE; U+FFFF) is
/// spelled "#x" and its upper-case hexadecimal code, two digits for the controls.
inline std::string xml_carried(std::string_view valid) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const std::uint32_t cp : code_points(valid)) {
    if (is_xml_char(cp)) {
      append_utf8(out, cp);
    } else if (cp < 0x20) {
      out += "#x";
      out += hex[cp >> 4U];
      out += hex[cp & 0xFU];
    } else {
      out += cp == 0xFFFE ? "#xFFFE" : "#xFFFF";
    }
  }
  return out;
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
