// The UTF-8 repair of captured output and the JSON string escaping of the reports.
//
// The repair is compared with a second repair built on a different idea: at each position it
// takes the longest run of bytes that some well-formed sequence could begin with, and judges
// well-formedness by the decoded value rather than by byte ranges. The escaping is read back
// by a strict JSON string reader that accepts only the forms the report may write.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "report/text.hpp"
#include "support.hpp"
#include "text/utf8.hpp"

namespace {

using fuzz::require;

// True when some well-formed sequence starts with `prefix` (at most 4 bytes). Only the
// second byte of a sequence has a range narrower than 80..BF, so trying every second byte
// and 0x80 after it finds a completion whenever one exists.
bool begins_well_formed(std::string_view prefix) {
  const auto whole = [](std::string_view s) {
    const auto d = fuzz::decode_one(s);
    return d && d->length == s.size();
  };
  if (whole(prefix)) return true;
  if (prefix.size() >= 4) return false;
  std::array<char, 4> candidate{};
  std::ranges::copy(prefix, candidate.begin());
  for (std::size_t total = prefix.size() + 1; total <= 4; ++total) {
    std::fill(candidate.begin() + static_cast<std::ptrdiff_t>(prefix.size()), candidate.end(),
              '\x80');
    if (prefix.size() >= 2) {
      if (whole({candidate.data(), total})) return true;
      continue;
    }
    for (unsigned second = 0x80; second <= 0xBF; ++second) {
      candidate[1] = static_cast<char>(second);
      if (whole({candidate.data(), total})) return true;
    }
  }
  return false;
}

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD.
std::string repaired_by_subparts(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t k = 0;
    while (i + k < bytes.size() && k < 4 && begins_well_formed(bytes.substr(i, k + 1))) ++k;
    const auto d = fuzz::decode_one(bytes.substr(i, k));
    if (k != 0 && d && d->length == k) {
      out.append(bytes.substr(i, k));
      i += k;
    } else {
      out += "\xEF\xBF\xBD";
      i += k == 0 ? 1 : k;
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is never written
}

// The inside of a JSON string as the report writes it; a form the report must not write
// (an unescaped quote or control byte, "\/", "\u" above 0x7F or where a short form exists,
// upper-case hex digits) breaks the property.
std::string json_string_read(std::string_view escaped) {
  std::string out;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const auto b = static_cast<unsigned char>(escaped[i]);
    require(b >= 0x20 && b != 0x7F, "no control byte or DEL stands unescaped", escaped);
    require(b != '"', "no double quote stands unescaped", escaped);
    if (b != '\\') {
      out += escaped[i];
      continue;
    }
    require(i + 1 < escaped.size(), "no escape is cut off", escaped);
    const char e = escaped[++i];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        require(i + 4 < escaped.size(), "a \\u escape has four digits", escaped);
        unsigned value = 0;
        for (std::size_t k = 1; k <= 4; ++k) {
          const int d = hex_value(escaped[i + k]);
          require(d >= 0, "a \\u escape has four lower-case hexadecimal digits", escaped);
          value = value * 16 + static_cast<unsigned>(d);
        }
        i += 4;
        require(value < 0x20 || value == 0x7F, "\\u is used for control bytes and DEL only",
                escaped);
        require(value != 0x08 && value != 0x09 && value != 0x0A && value != 0x0C && value != 0x0D,
                "\\u is not used where a short escape exists", escaped);
        out += static_cast<char>(value);
        break;
      }
      default:
        fuzz::fail("only the escapes \\\" \\\\ \\b \\f \\n \\r \\t \\u00xx occur", escaped);
    }
  }
  return out;
}

void check_repair(std::string_view input) {
  const std::string repaired = text::to_valid_utf8(input);
  const bool valid = text::is_valid_utf8(input);
  require(valid == fuzz::well_formed(input), "is_valid_utf8 agrees with a value-based decoder",
          input);
  require(text::is_valid_utf8(repaired), "the repaired text is valid UTF-8", repaired);
  require(fuzz::well_formed(repaired), "the repaired text decodes", repaired);
  require(text::to_valid_utf8(repaired) == repaired, "repairing twice changes nothing", repaired);
  if (valid) require(repaired == input, "valid text comes back unchanged", repaired, input);
  if (!valid) require(repaired != input, "invalid text does not come back unchanged", repaired);
  const std::string expected = repaired_by_subparts(input);
  require(repaired == expected, "each maximal invalid subpart becomes one U+FFFD", repaired,
          expected);

  // An ASCII byte never belongs to a longer sequence, so repair commutes with splitting there.
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      const std::string parts = text::to_valid_utf8(input.substr(0, i)) + input[i] +
                                text::to_valid_utf8(input.substr(i + 1));
      require(parts == repaired, "repair commutes with a split at an ASCII byte", repaired, parts);
      break;
    }
  }
}

void check_escape(std::string_view text) {
  const std::string escaped = runner::report::json_escaped(text);
  require(json_string_read(escaped) == text, "the escaped text reads back as the text", escaped,
          text);
  require(std::ranges::count(escaped, '/') == std::ranges::count(text, '/'),
          "the slash is not escaped", escaped);
  if (fuzz::well_formed(text)) require(fuzz::well_formed(escaped), "valid text stays valid");

  std::string appended = "prefix";
  runner::report::append_json_escaped(appended, text);
  require(appended == "prefix" + escaped, "appending keeps what was there", appended);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  check_repair(input);
  // The report escapes captured output after its repair, and names and messages as they are.
  check_escape(text::to_valid_utf8(input));
  check_escape(input);
  return 0;
}
