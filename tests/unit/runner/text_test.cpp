#include "report/text.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using namespace std::literals;
using runner::report::json_escaped;
using runner::report::junit_cdata;
using runner::report::seconds_text;
using runner::report::xml_attribute_escaped;
using std::chrono::nanoseconds;

struct TextCase {
  std::string_view input, expected;
};

constexpr TextCase json_cases[] = {
    {R"(say "hi")", R"(say \"hi\")"},
    {R"(C:\dir\file)", R"(C:\\dir\\file)"},
    {"a\tb", R"(a\tb)"},
    {"\b\f\n\r", R"(\b\f\n\r)"},
    {"\x1b[31m", R"(\u001b[31m)"},
    {"\x7f", R"(\u007f)"},
    {"\x0b\x1f", R"(\u000b\u001f)"},
    {"\0"sv, R"(\u0000)"},
    {"caf\xc3\xa9", "caf\xc3\xa9"},
    {"a/b", "a/b"},
    {"\xff", "\xff"},
};

TEST(JsonEscaped, EscapesByteByByte) {
  for (const auto& c : json_cases) {
    SCOPED_TRACE(json_escaped(c.input));
    EXPECT_EQ(json_escaped(c.input), c.expected);
  }
}

struct SecondsCase {
  nanoseconds duration;
  std::string_view expected;
};

const SecondsCase seconds_cases[] = {
    {nanoseconds{0}, "0"},
    {std::chrono::seconds{2}, "2"},
    {std::chrono::microseconds{1500}, "0.0015"},
    {nanoseconds{1}, "0.000000001"},
    {nanoseconds{1'000'000'001}, "1.000000001"},
    {std::chrono::seconds{9'000'000'000}, "9000000000"},
    {std::chrono::hours{24 * 365 * 100} + nanoseconds{250'000'000}, "3153600000.25"},
    {nanoseconds::max(), "9223372036.854776"},
    {nanoseconds{-5}, "0"},
};

TEST(SecondsText, ShortestPositionalDigits) {
  for (const auto& c : seconds_cases) {
    SCOPED_TRACE(c.duration.count());
    EXPECT_EQ(seconds_text(c.duration), c.expected);
  }
}

TEST(FixedSeconds, Decimals) {
  const struct {
    nanoseconds time;
    int decimals;
    std::string_view expected;
  } cases[] = {
      {42ms, 3, "0.042"},
      {1500ms, 2, "1.50"},
      {1ms, 2, "0.00"},
      {2400ms, 0, "2"},
      {0ns, 3, "0.000"},
      {999'999'999ns, 3, "1.000"},
      {3725s, 2, "3725.00"},
      {-5ms, 3, "0.000"},
      {-1ns, 9, "0.000000000"},
      {1ns, 9, "0.000000001"},
      {nanoseconds::max(), 3, "9223372036.855"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(runner::report::fixed_seconds(c.time, c.decimals), c.expected);
  }
  // A nanosecond is the finest time there is: a tenth decimal is not written.
  EXPECT_EQ(runner::report::fixed_seconds(1ns, 10), "0.000000001");
}

// "a\n" keeps its trailing empty section, consecutive line feeds share one gap.
constexpr TextCase cdata_cases[] = {
    {"", "<![CDATA[]]>"},
    {"a\n", "<![CDATA[a]]>&#xA;<![CDATA[]]>"},
    {"a\n\nb", "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>"},
    {"\n", "<![CDATA[]]>&#xA;<![CDATA[]]>"},
    {"a\r\nb\r\n", "<![CDATA[a\r]]>&#xA;<![CDATA[b\r]]>&#xA;<![CDATA[]]>"},
    {"x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
    {"]]]>", "<![CDATA[]]]]]><![CDATA[>]]>"},
    {"<?xml?>", "<![CDATA[<]]><![CDATA[?xml?>]]>"},
    {"]]>\n<?", "<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[<]]><![CDATA[?]]>"},
    {"tab\there", "<![CDATA[tab\there]]>"},
    {"\x1b[31mred\x1b[0m", "<![CDATA[#x1B[31mred#x1B[0m]]>"},
    {"\0\x08\x0b\x0c\x0e\x1f"sv, "<![CDATA[#x00#x08#x0B#x0C#x0E#x1F]]>"},
    {"\x7f", "<![CDATA[\x7f]]>"},
    {"\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd", "<![CDATA[#xFFFE#xFFFF\xef\xbf\xbd]]>"},
    {"bad \xff\xfe end\xe2\x82", "<![CDATA[bad \xef\xbf\xbd\xef\xbf\xbd end\xef\xbf\xbd]]>"},
    {"caf\xc3\xa9", "<![CDATA[caf\xc3\xa9]]>"},
    {"<![CDATA[\nx", "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[x]]>"},
};

TEST(JunitCdata, SplitsSectionsAndKeepsEveryCharacterReadable) {
  for (const auto& c : cdata_cases) {
    SCOPED_TRACE(json_escaped(c.input));
    EXPECT_EQ(junit_cdata(c.input), c.expected);
  }
}

constexpr TextCase attribute_cases[] = {
    {"rotation_removes_oldest_file_when_max_files_exceeded",
     "rotation_removes_oldest_file_when_max_files_exceeded"},
    {R"(a "b" <c> & d)", "a &quot;b&quot; &lt;c&gt; &amp; d"},
    {"one\ntwo\r\n\tthree", "one&#xA;two&#xD;&#xA;&#x9;three"},
    {"'single'", "'single'"},
    {"\x1b\x01", "#x1B#x01"},
    {"\xef\xbf\xbf", "#xFFFF"},
    {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
};

TEST(XmlAttributeEscaped, StaysOnOneLineAndWellFormed) {
  for (const auto& c : attribute_cases) {
    SCOPED_TRACE(json_escaped(c.input));
    EXPECT_EQ(xml_attribute_escaped(c.input), c.expected);
  }
}

}  // namespace
