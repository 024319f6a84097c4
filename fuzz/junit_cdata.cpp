// The captured output of a scenario as the content of a JUnit system-out element.
//
// The result is read back as XML character data by a reader that knows only CDATA sections
// and the line-feed reference between them; what it reads must be the repaired input with
// the characters XML cannot carry spelled out. Where the input never spells "<![CDATA[" the
// result must also equal the four plain replacements the report format is defined by.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "report/text.hpp"
#include "support.hpp"
#include "text/utf8.hpp"

namespace {

using fuzz::require;

constexpr std::string_view section_open = "<![CDATA[";
constexpr std::string_view section_close = "]]>";
constexpr std::string_view line_feed_reference = "&#xA;";

// Character data made of CDATA sections and line-feed references only; a section ends at its
// first "]]>", so a "]]>" inside the text would end up outside every section and be refused.
std::string character_data_read(std::string_view xml) {
  std::string out;
  std::size_t i = 0;
  while (i < xml.size()) {
    const std::string_view rest = xml.substr(i);
    if (rest.starts_with(line_feed_reference)) {
      out += '\n';
      i += line_feed_reference.size();
      continue;
    }
    require(rest.starts_with(section_open), "only sections and &#xA; stand outside sections", rest);
    const std::size_t end = xml.find(section_close, i + section_open.size());
    require(end != std::string_view::npos, "every section is closed", rest);
    out += xml.substr(i + section_open.size(), end - i - section_open.size());
    i = end + section_close.size();
  }
  return out;
}

std::string replaced_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t i = 0;
  for (std::size_t at; (at = text.find(from, i)) != std::string_view::npos; i = at + from.size()) {
    out.append(text.substr(i, at - i));
    out.append(to);
  }
  out.append(text.substr(i));
  return out;
}

std::string by_plain_replacements(std::string_view text) {
  std::string s = replaced_all(text, "]]>", "]]]]><![CDATA[>");
  s = replaced_all(s, "<?", "<]]><![CDATA[?");
  s = replaced_all(s, "\n", "]]>&#xA;<![CDATA[");
  s = replaced_all(s, "<![CDATA[]]>", "");
  return "<![CDATA[" + s + "]]>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::string carried = fuzz::xml_carried(text::to_valid_utf8(input));
  const std::string xml = runner::report::junit_cdata(input);

  require(xml.starts_with(section_open) && xml.ends_with(section_close),
          "the text is wrapped in a section", xml);
  require(fuzz::well_formed(xml), "the result is valid UTF-8", xml);
  for (const std::uint32_t cp : fuzz::code_points(xml)) {
    require(fuzz::is_xml_char(cp), "every character is one XML 1.0 can carry", xml);
  }
  require(xml.find('\n') == std::string::npos, "no line feed stands raw", xml);
  require(xml.find("<?") == std::string::npos, "no \"<?\" remains", xml);
  const std::string read = character_data_read(xml);
  require(read == carried, "the sections read back as the text", read, carried);

  // Deleting empty sections after the fact would also eat a "<![CDATA[" of the text itself
  // before a line feed; the conversion keeps such text, so the two agree only without it.
  if (carried.find(section_open) == std::string::npos) {
    const std::string plain = by_plain_replacements(carried);
    require(xml == plain, "the result is that of the plain replacements", xml, plain);
  }
  return 0;
}
