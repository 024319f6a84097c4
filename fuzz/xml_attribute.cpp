// A text as the value of an XML attribute between double quotes (the failure message of the
// JUnit report). Read back the way an XML parser reads an attribute value, with its
// references resolved, it must give the repaired text with the characters XML cannot carry
// spelled out, and it must keep the document on one line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "report/text.hpp"
#include "support.hpp"
#include "text/utf8.hpp"

namespace {

using fuzz::require;

// Resolves the predefined entities and numeric character references. Raw tab, line feed and
// carriage return are refused: a parser would turn each into a space.
std::string attribute_value_read(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size();) {
    const char c = value[i];
    require(c != '<' && c != '"', "no raw < or \" stands in the value", value);
    require(c != '\n' && c != '\r' && c != '\t', "no raw line break or tab stands in the value",
            value);
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    const std::size_t semicolon = value.find(';', i);
    require(semicolon != std::string_view::npos, "every & starts a reference", value.substr(i));
    const std::string_view name = value.substr(i + 1, semicolon - i - 1);
    i = semicolon + 1;
    if (name == "amp") {
      out += '&';
    } else if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else {
      require(name.size() >= 2 && name[0] == '#', "every & starts a known reference", name);
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      require(!digits.empty() && digits.size() <= 6, "a character reference has digits", name);
      std::uint32_t cp = 0;
      for (const char d : digits) {
        std::uint32_t v = 0;
        if (d >= '0' && d <= '9') {
          v = static_cast<std::uint32_t>(d - '0');
        } else if (hex && d >= 'a' && d <= 'f') {
          v = static_cast<std::uint32_t>(d - 'a' + 10);
        } else if (hex && d >= 'A' && d <= 'F') {
          v = static_cast<std::uint32_t>(d - 'A' + 10);
        } else {
          fuzz::fail("a character reference has only digits", name);
        }
        cp = cp * (hex ? 16U : 10U) + v;
      }
      require(fuzz::is_xml_char(cp), "a character reference names a character XML allows", name);
      fuzz::append_utf8(out, cp);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::string carried = fuzz::xml_carried(text::to_valid_utf8(input));
  const std::string value = runner::report::xml_attribute_escaped(input);

  require(fuzz::well_formed(value), "the value is valid UTF-8", value);
  for (const std::uint32_t cp : fuzz::code_points(value)) {
    require(fuzz::is_xml_char(cp), "every character is one XML 1.0 can carry", value);
  }
  const std::string read = attribute_value_read(value);
  require(read == carried, "the value reads back as the text", read, carried);
  // Text without markup, quotes, tabs or line breaks needs no reference at all.
  if (carried.find_first_of("&<>\"\n\r\t") == std::string::npos) {
    require(value == carried, "plain text is written as it is", value, carried);
  }
  return 0;
}
