#include "text/utf8.hpp"

#include <cstddef>

namespace text {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

unsigned char byte_at(std::string_view s, std::size_t i) noexcept {
  return static_cast<unsigned char>(s[i]);
}

}  // namespace

Decoded decode(std::string_view bytes) noexcept {
  const unsigned char lead = byte_at(bytes, 0);
  if (lead < 0x80) return {lead, 1, true};
  // The lead byte fixes the length and the range of the second byte, which excludes
  // overlong forms, surrogates and values above U+10FFFF.
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {replacement_character, 1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    // A sequence cut short or broken ends at the byte that does not fit.
    if (k >= bytes.size()) return {replacement_character, k, false};
    const unsigned char b = byte_at(bytes, k);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) {
      return {replacement_character, k, false};
    }
    code_point = (code_point << 6) | (b & 0x3Fu);
  }
  return {code_point, length, true};
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  for (std::size_t i = 0; i < bytes.size();) {
    if (byte_at(bytes, i) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode(bytes.substr(i));
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t run = 0;  // start of the pending valid run
  for (std::size_t i = 0; i < bytes.size();) {
    if (byte_at(bytes, i) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode(bytes.substr(i));
    if (!d.valid) {
      out.append(bytes.substr(run, i - run));
      out.append(replacement);
      run = i + d.length;
    }
    i += d.length;
  }
  out.append(bytes.substr(run));
  return out;
}

std::string_view as_valid_utf8(std::string_view bytes, std::string& repaired) {
  if (is_valid_utf8(bytes)) return bytes;
  repaired = to_valid_utf8(bytes);
  return repaired;
}

void append_utf8(std::string& to, char32_t code_point) {
  auto put = [&to](char32_t b) { to.push_back(static_cast<char>(static_cast<unsigned char>(b))); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0 | (code_point >> 6));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

}  // namespace text
