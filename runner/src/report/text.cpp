#include "report/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>

#include "text/utf8.hpp"

namespace runner::report {
namespace {

constexpr std::string_view hex_lower = "0123456789abcdef";
constexpr std::string_view hex_upper = "0123456789ABCDEF";

// XML 1.0 has no way to carry these, not even as a character reference; a parser rejects
// the whole document, so they are written as visible text instead.
bool is_forbidden_control(unsigned char b) noexcept {
  return b < 0x20 && b != '\t' && b != '\n' && b != '\r';
}

// In valid UTF-8 the bytes EF BF BE/BF can only be U+FFFE/U+FFFF, which XML 1.0 also lacks.
bool is_forbidden_noncharacter_at(std::string_view s, std::size_t i) noexcept {
  return i + 2 < s.size() && s[i] == '\xEF' && s[i + 1] == '\xBF' &&
         (s[i + 2] == '\xBE' || s[i + 2] == '\xBF');
}

void append_hex2_upper(std::string& to, unsigned value) {
  to += hex_upper[(value >> 4) & 0xF];
  to += hex_upper[value & 0xF];
}

// Replaces every character XML 1.0 cannot carry by "#x" and its code; the rest is kept.
std::string xml_chars_only(std::string_view valid) {
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto b = static_cast<unsigned char>(valid[i]);
    if (is_forbidden_control(b)) {
      out += "#x";
      append_hex2_upper(out, b);
    } else if (is_forbidden_noncharacter_at(valid, i)) {
      out += valid[i + 2] == '\xBE' ? "#xFFFE" : "#xFFFF";
      i += 2;
    } else {
      out += valid[i];
    }
  }
  return out;
}

}  // namespace

std::string decimal(std::uint64_t n) {
  std::array<char, 20> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), n);
  (void)ec;  // 20 digits hold every 64-bit value
  return {buffer.data(), end};
}

void append_json_escaped(std::string& to, std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    switch (b) {
      case '"':
        to += "\\\"";
        break;
      case '\\':
        to += "\\\\";
        break;
      case 0x08:
        to += "\\b";
        break;
      case '\t':
        to += "\\t";
        break;
      case '\n':
        to += "\\n";
        break;
      case 0x0C:
        to += "\\f";
        break;
      case '\r':
        to += "\\r";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          to += "\\u00";
          to += hex_lower[b >> 4];
          to += hex_lower[b & 0xF];
        } else {
          to += c;
        }
    }
  }
}

std::string json_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_json_escaped(out, text);
  return out;
}

std::string seconds_text(std::chrono::nanoseconds duration) {
  constexpr std::int64_t per_second = 1'000'000'000;
  const std::int64_t count = duration.count() < 0 ? 0 : duration.count();
  const double seconds =
      static_cast<double>(count / per_second) + static_cast<double>(count % per_second) / 1e9;
  // Fixed notation of the shortest round-trip digits; roomy enough for any double.
  std::array<char, 400> buf{};
  const auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), seconds, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";  // cannot happen with this buffer
  return std::string(buf.data(), end);
}

std::string fixed_seconds(std::chrono::nanoseconds time, int decimals) {
  // Nanoseconds are the finest unit there is; more decimals would only show zeros.
  const int precision = std::clamp(decimals, 0, 9);
  const auto ns = std::max(time.count(), std::chrono::nanoseconds::rep{0});
  const double seconds = static_cast<double>(ns) / 1e9;
  // The largest duration is about 9.2e9 s: 10 digits, the point and at most 9 decimals.
  std::array<char, 32> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds,
                                       std::chars_format::fixed, precision);
  (void)ec;  // the buffer holds the longest text
  return {buffer.data(), end};
}

std::string time_suffix(std::chrono::nanoseconds time) {
  std::string s = " <";
  s += fixed_seconds(time, 3);
  s += "s>";
  return s;
}

std::string junit_cdata(std::string_view captured) {
  std::string repaired;
  const std::string text = xml_chars_only(::text::as_valid_utf8(captured, repaired));
  constexpr std::string_view open = "<![CDATA[";
  constexpr std::string_view close = "]]>";
  std::string out;
  out.reserve(text.size() + 2 * (open.size() + close.size()));
  out += open;
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = std::string_view(text).substr(i);
    if (rest.starts_with(close)) {
      out += "]]]]><![CDATA[>";
      i += close.size();
    } else if (rest.starts_with("<?")) {
      out += "<]]><![CDATA[?";
      i += 2;
    } else if (rest.front() == '\n') {
      // Only the empty sections between line feeds go; an empty one at either end stays.
      // Dropping them here, not by searching the text afterwards, keeps captured text that
      // itself spells "<![CDATA[" before a line feed intact.
      out += close;
      while (i < text.size() && text[i] == '\n') {
        out += "&#xA;";
        ++i;
      }
      out += open;
    } else {
      out += rest.front();
      ++i;
    }
  }
  out += close;
  return out;
}

std::string xml_attribute_escaped(std::string_view text) {
  std::string repaired;
  const std::string chars = xml_chars_only(::text::as_valid_utf8(text, repaired));
  std::string out;
  out.reserve(chars.size());
  for (const char c : chars) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace runner::report
