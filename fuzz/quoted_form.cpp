// The quoted form in which a scenario message shows a file's text. Un-quoted by a reader
// that knows only the escapes the form may use, it must give back the repaired text; and
// nothing that shows no glyph or that would attach to the character before it stands raw.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "logging_tests/fixtures.hpp"
#include "support.hpp"
#include "text/utf8.hpp"

namespace {

using fuzz::require;

// Controls, combining marks (the blocks of combining diacritics), invisible separators and
// format characters, and the noncharacters: none of them may stand raw in the form.
bool must_be_escaped(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x0300 && cp <= 0x036F) ||
         (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
         (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F) ||
         (cp >= 0x200B && cp <= 0x200F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF ||
         cp == 0xFFFE || cp == 0xFFFF;
}

// Printable characters that must stand as they are: ASCII, Latin-1 letters, CJK ideographs.
bool must_stay_raw(std::uint32_t cp) {
  return (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xC0 && cp <= 0xFF) || (cp >= 0x4E00 && cp <= 0x9FFF);
}

std::uint32_t braced_hex_read(std::string_view form, std::size_t& i) {
  require(i < form.size() && form[i] == '{', "\\u is followed by a brace", form);
  const std::size_t close = form.find('}', i);
  require(close != std::string_view::npos, "the brace of \\u{ is closed", form);
  const std::string_view digits = form.substr(i + 1, close - i - 1);
  require(!digits.empty() && digits.size() <= 6, "\\u{} holds one to six digits", form);
  require(digits.size() == 1 || digits.front() != '0', "\\u{} has no leading zero", form);
  std::uint32_t cp = 0;
  for (const char d : digits) {
    std::uint32_t v = 0;
    if (d >= '0' && d <= '9') {
      v = static_cast<std::uint32_t>(d - '0');
    } else if (d >= 'a' && d <= 'f') {
      v = static_cast<std::uint32_t>(d - 'a' + 10);
    } else {
      fuzz::fail("\\u{} holds lower-case hexadecimal digits", form);
    }
    cp = cp * 16 + v;
  }
  require(cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF), "\\u{} names a scalar value", form);
  require(cp != 0 && cp != '\t' && cp != '\r' && cp != '\n',
          "\\u{} is not used where a short escape exists", form);
  require(!must_stay_raw(cp), "printable characters are not escaped", form);
  i = close + 1;
  return cp;
}

std::string unquoted(std::string_view form) {
  require(form.size() >= 2 && form.front() == '"' && form.back() == '"',
          "the form starts and ends with a double quote", form);
  const std::string_view inside = form.substr(1, form.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < inside.size();) {
    const auto d = fuzz::decode_one(inside.substr(i));
    require(d.has_value(), "the form is valid UTF-8", form);
    if (d->code_point == '"') fuzz::fail("no double quote stands raw inside the form", form);
    if (d->code_point != '\\') {
      require(!must_be_escaped(d->code_point), "no hidden character stands raw", form);
      out.append(inside.substr(i, d->length));
      i += d->length;
      continue;
    }
    require(i + 1 < inside.size(), "no escape is cut off", form);
    const char e = inside[i + 1];
    i += 2;
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case '0':
        out += '\0';
        break;
      case 'u':
        fuzz::append_utf8(out, braced_hex_read(inside, i));
        break;
      default:
        fuzz::fail("only the escapes \\\" \\\\ \\t \\r \\n \\0 \\u{} occur", form);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::string repaired = text::to_valid_utf8(input);
  const std::string form = logging_tests::quoted_form(input);
  const std::string read = unquoted(form);
  require(read == repaired, "the form un-quotes to the repaired text", read, repaired);
  require(logging_tests::quoted_form(repaired) == form, "repaired text has the same form", form);
  return 0;
}
