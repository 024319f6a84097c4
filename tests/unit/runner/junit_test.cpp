#include <chrono>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "recording_out.hpp"
#include "report/formats.hpp"
#include "report_replay.hpp"

namespace {

using namespace std::chrono_literals;
using namespace runner::report;
using report_replay::Event;
using report_replay::replay;
using runner::Kind;
using runner::ScenarioEntry;

FormatterConfig config(bool show_output, bool color = false) {
  FormatterConfig c;
  c.show_output = show_output;
  c.color = color;
  return c;
}

constexpr std::string_view declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
constexpr std::string_view closing = "<system-out/><system-err/></testsuite></testsuites>\n";

constexpr ScenarioEntry alpha{.name = "alpha", .kind = Kind::integration};
constexpr ScenarioEntry beta{.name = "beta", .kind = Kind::integration};

constexpr Tally two_passed{.test_count = 2, .passed = 2, .exec_time = 3s};
constexpr Tally one_ignored{.test_count = 6, .passed = 1, .failed = 4, .ignored = 1};
// Measured, filtered out and unreported (fail-fast) checks are not skipped ones.
constexpr Tally two_ignored{
    .test_count = 4, .passed = 1, .ignored = 2, .measured = 3, .filtered_out = 5};

TEST(JunitFormatter, EmptySelectionWritesTheBareDocument) {
  test_support::RecordingOut out;
  const auto f = make_junit_formatter(out, {});
  constexpr Tally none{.filtered_out = 5};
  ASSERT_TRUE(replay(*f, {RunStarted{0, {}}, RunEnded{&none}}));
  const std::vector<std::string> expected = {
      std::string(declaration),
      "<testsuites>",
      R"(<testsuite name="test" package="test" id="0" errors="0" failures="0" tests="0" skipped="0" >)",
      "<system-out/>",
      "<system-err/>",
      "</testsuite>",
      "</testsuites>",
      "\n"};
  EXPECT_EQ(out.pieces, expected);
}

struct JunitRunCase {
  std::string_view row;
  bool show_output;
  std::vector<Event> events;
  std::string_view testcases;
};

std::vector<JunitRunCase> junit_run_cases() {
  return {
      {"passing, no times, output hidden",
       false,
       {RunStarted{2, {}}, CheckResult{&alpha, Outcome::passed, {}, "mirrored\n", {}},
        CheckResult{&beta, Outcome::passed, {}, "", {}}, RunEnded{&two_passed}},
       R"(<testsuite name="test" package="test" id="0" errors="0" failures="0" tests="2" skipped="0" >)"
       R"(<testcase classname="integration" name="alpha" time="0"/>)"
       R"(<testcase classname="integration" name="beta" time="0"/>)"},
      {"passing, output shown",
       true,
       {RunStarted{2, {}}, CheckResult{&alpha, Outcome::passed, 42ms, "mirrored\n", {}},
        CheckResult{&beta, Outcome::passed, 2s, "", {}}, RunEnded{&two_passed}},
       R"(<testsuite name="test" package="test" id="0" errors="0" failures="0" tests="2" skipped="0" >)"
       R"(<testcase classname="integration" name="alpha" time="0.042">)"
       R"(<system-out><![CDATA[mirrored]]>&#xA;<![CDATA[]]></system-out></testcase>)"
       R"(<testcase classname="integration" name="beta" time="2"/>)"},
      {"every other outcome, in arrival order",
       true,
       {RunStarted{6, {}}, CheckResult{&beta, Outcome::failed, 1500us, "boom\r\n", {}},
        CheckResult{&alpha, Outcome::ignored, {}, "", "later"},
        CheckResult{&alpha, Outcome::failed, {}, "", {}},
        CheckResult{&alpha, Outcome::failed_with_message, {}, "x", "said \"no\" <&>\n\tagain"},
        CheckResult{&beta, Outcome::failed_time_limit, 1s, "slow\n", {}},
        CheckResult{&alpha, Outcome::passed, {}, "", {}}, RunEnded{&one_ignored}},
       R"(<testsuite name="test" package="test" id="0" errors="0" failures="4" tests="6" skipped="1" >)"
       R"(<testcase classname="integration" name="beta" time="0.0015"><failure type="assert"/>)"
       "<system-out><![CDATA[boom\r]]>&#xA;<![CDATA[]]></system-out></testcase>"
       R"(<testcase classname="integration" name="alpha" time="0"><failure type="assert"/></testcase>)"
       R"(<testcase classname="integration" name="alpha" time="0">)"
       R"(<failure message="said &quot;no&quot; &lt;&amp;&gt;&#xA;&#x9;again" type="assert"/>)"
       R"(<system-out><![CDATA[x]]></system-out></testcase>)"
       R"(<testcase classname="integration" name="beta" time="1"><failure type="timeout"/></testcase>)"
       R"(<testcase classname="integration" name="alpha" time="0"/>)"},
      {"skipped counts the ignored outcomes only",
       false,
       {RunStarted{4, {}}, CheckResult{&alpha, Outcome::ignored, {}, "", {}},
        CheckResult{&beta, Outcome::ignored, {}, "", "later"},
        CheckResult{&alpha, Outcome::passed, {}, "", {}}, RunEnded{&two_ignored}},
       R"(<testsuite name="test" package="test" id="0" errors="0" failures="0" tests="4" skipped="2" >)"
       R"(<testcase classname="integration" name="alpha" time="0"/>)"},
  };
}

TEST(JunitFormatter, WritesTheDocumentAtRunEndOnOneLine) {
  for (const auto& c : junit_run_cases()) {
    SCOPED_TRACE(c.row);
    test_support::RecordingOut out;
    const auto f = make_junit_formatter(out, config(c.show_output));
    ASSERT_TRUE(replay(*f, c.events));
    std::string expected(declaration);
    expected += "<testsuites>";
    expected += c.testcases;
    expected += closing;
    EXPECT_EQ(out.text(), expected);
    ASSERT_FALSE(out.pieces.empty());
    EXPECT_EQ(out.pieces.back(), "\n");
    for (std::size_t i = 0; i + 1 < out.pieces.size(); ++i) {
      EXPECT_EQ(out.pieces[i].find('\n'), std::string::npos) << out.pieces[i];
    }
  }
}

struct ClassNameCase {
  Kind kind;
  std::string_view entry_name, classname, name;
};

constexpr ClassNameCase class_name_cases[] = {
    {Kind::integration, "logging::rotates", "integration", "logging::rotates"},
    {Kind::unclassified, "logging::rotates", "unknown", "logging::rotates"},
    {Kind::unit, "logging::rotate::keeps_order", "logging::rotate", "keeps_order"},
    {Kind::unit, "keeps_order", "app", "keeps_order"},
    {Kind::unit, "a:::b", "a", ":b"},
    {Kind::unit, "a::::b", "a::", "b"},
    {Kind::unit, "names::<T> & \"q\"", "names", "&lt;T&gt; &amp; &quot;q&quot;"},
    {Kind::doc_example, " src/logging.hpp - write_log_line (line 12) ", "src/logging.hpp",
     "write_log_line (line 12)"},
    {Kind::doc_example, "a - b - c", "a", "b - c"},
    {Kind::doc_example, " no separator ", "doc", "no separator"},
};

TEST(JunitFormatter, ClassNameAndNameByKind) {
  for (const auto& c : class_name_cases) {
    SCOPED_TRACE(c.entry_name);
    const ScenarioEntry entry{.name = c.entry_name, .kind = c.kind};
    test_support::RecordingOut out;
    const auto f = make_junit_formatter(out, {});
    constexpr Tally one{.test_count = 1, .passed = 1};
    ASSERT_TRUE(replay(*f, {CheckResult{&entry, Outcome::passed, {}, "", {}}, RunEnded{&one}}));
    ASSERT_GE(out.pieces.size(), 3u);
    const std::string expected = "<testcase classname=\"" + std::string(c.classname) +
                                 "\" name=\"" + std::string(c.name) + "\" time=\"0\"/>";
    EXPECT_EQ(out.pieces[2], expected);
  }
}

TEST(JunitFormatter, WritesOnlyTheDeclarationBeforeRunEnd) {
  test_support::RecordingOut out;
  const auto f = make_junit_formatter(out, config(true));
  ASSERT_TRUE(replay(*f, {ListingStarted{}, EntryListed{&alpha}, ListingEnded{1, 0, 0},
                          RunStarted{1, 7}, CheckStarted{&alpha}, CheckStillRunning{&alpha},
                          CheckResult{&alpha, Outcome::failed, 1s, "out", "m"}}));
  EXPECT_EQ(out.pieces, std::vector<std::string>{std::string(declaration)});
}

TEST(JunitFormatter, KeepsCopiesOfWhatTheResultViewed) {
  test_support::RecordingOut out;
  const auto f = make_junit_formatter(out, {});
  std::string captured = "first";
  std::string message = "why";
  ASSERT_TRUE(f->on(CheckResult{&alpha, Outcome::failed_with_message, {}, captured, message}));
  captured.assign("XXXXX");
  message.assign("XXX");
  constexpr Tally one_failed{.test_count = 1, .failed = 1};
  ASSERT_TRUE(f->on(RunEnded{&one_failed}));
  EXPECT_NE(out.text().find(R"(<failure message="why" type="assert"/>)"
                            R"(<system-out><![CDATA[first]]></system-out>)"),
            std::string::npos)
      << out.text();
}

TEST(JunitFormatter, RunEndStopsAtAFailedWrite) {
  test_support::RecordingOut out;
  out.fail_at = 3;
  const auto f = make_junit_formatter(out, {});
  ASSERT_TRUE(f->on(RunStarted{2, {}}));
  ASSERT_TRUE(f->on(CheckResult{&alpha, Outcome::passed, {}, "", {}}));
  const auto r = f->on(RunEnded{&two_passed});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::broken_pipe);
  EXPECT_EQ(out.pieces.size(), 3u);
}

}  // namespace
