// The JUnit report: the declaration at run start, every result kept, the rest at run end.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/formats.hpp"
#include "report/outcomes.hpp"
#include "report/text.hpp"

namespace runner::report {
namespace {

// The class word for a unit check declared at the top level of the library under check.
constexpr std::string_view top_level_class = "app";
// The class word for a documentation example whose name has no " - " separator.
constexpr std::string_view doc_class = "doc";

struct KeptResult {
  const ScenarioEntry* entry;
  Outcome outcome;
  std::chrono::nanoseconds time;
  std::string captured;
  std::string message;
};

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

struct ClassAndName {
  std::string_view classname;
  std::string_view name;
};

ClassAndName class_and_name(const ScenarioEntry& entry) {
  const std::string_view full = entry.name;
  switch (entry.kind) {
    case Kind::integration:
      return {"integration", full};
    case Kind::unclassified:
      return {"unknown", full};
    case Kind::unit: {
      // Cut at every "::" from the left, so ":::" leaves its odd colon to the next part.
      std::size_t last = std::string_view::npos;
      for (std::size_t at = full.find("::"); at != std::string_view::npos;
           at = full.find("::", at + 2)) {
        last = at;
      }
      if (last == std::string_view::npos) return {top_level_class, full};
      return {full.substr(0, last), full.substr(last + 2)};
    }
    case Kind::doc_example: {
      // With several separators the first one divides, so nothing of the name is lost.
      constexpr std::string_view separator = " - ";
      const auto at = full.find(separator);
      if (at == std::string_view::npos) return {doc_class, trimmed(full)};
      return {trimmed(full.substr(0, at)), trimmed(full.substr(at + separator.size()))};
    }
  }
  return {"unknown", full};
}

std::string testcase_open(const KeptResult& r) {
  const auto [classname, name] = class_and_name(*r.entry);
  std::string s = "<testcase classname=\"";
  s += xml_attribute_escaped(classname);
  s += "\" name=\"";
  s += xml_attribute_escaped(name);
  s += "\" time=\"";
  s += seconds_text(r.time);
  s += '"';
  return s;
}

std::string system_out(std::string_view captured) {
  std::string s = "<system-out>";
  s += junit_cdata(captured);
  s += "</system-out>";
  return s;
}

// One testcase element, as the outcome's row shapes it, or nothing for one it leaves out.
std::string testcase(const KeptResult& r, bool show_output) {
  const OutcomeRow& row = outcome_row(r.outcome);
  if (row.junit_left_out) return {};
  std::string inside;
  if (!row.junit_failure_type.empty()) {
    inside += "<failure ";
    if (row.carries_message) {
      inside += "message=\"";
      inside += xml_attribute_escaped(r.message);
      inside += "\" ";
    }
    inside += "type=\"";
    inside += row.junit_failure_type;
    inside += "\"/>";
  }
  const bool output_wanted = row.junit_output == JunitOutput::always ||
                             (row.junit_output == JunitOutput::with_show_output && show_output);
  if (output_wanted && !r.captured.empty()) inside += system_out(r.captured);
  std::string s = testcase_open(r);
  if (inside.empty()) {
    s += "/>";
  } else {
    s += '>';
    s += inside;
    s += "</testcase>";
  }
  return s;
}

// A listing in this format is the plain listing, so its events never reach this one.
class JunitFormatter final : public FormatterBase {
 public:
  JunitFormatter(Out& out, const FormatterConfig& config)
      : out_(out), show_output_(config.show_output) {}

  using FormatterBase::on;

  Status on(const RunStarted&) override {
    return out_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  }

  Status on(const CheckResult& e) override {
    results_.push_back({e.entry, e.outcome, e.time.value_or(std::chrono::nanoseconds{0}),
                        std::string(e.captured), std::string(e.message.value_or(""))});
    return {};
  }

  Status on(const RunEnded& e) override {
    const std::vector<KeptResult> results = std::exchange(results_, {});
    const Tally& t = *e.tally;
    if (auto w = out_.write("<testsuites>"); !w) return w;
    std::string suite =
        "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"";
    suite += decimal(t.failed);
    suite += "\" tests=\"";
    suite += decimal(t.test_count);
    suite += "\" skipped=\"";
    suite += decimal(t.ignored);
    suite += "\" >";
    if (auto w = out_.write(suite); !w) return w;
    for (const KeptResult& r : results) {
      const std::string element = testcase(r, show_output_);
      if (element.empty()) continue;
      if (auto w = out_.write(element); !w) return w;
    }
    for (const std::string_view piece :
         {"<system-out/>", "<system-err/>", "</testsuite>", "</testsuites>", "\n"}) {
      if (auto w = out_.write(piece); !w) return w;
    }
    return {};
  }

 private:
  Out& out_;
  bool show_output_;
  std::vector<KeptResult> results_;
};

}  // namespace

std::unique_ptr<Formatter> make_junit_formatter(Out& out, const FormatterConfig& config) {
  return std::make_unique<JunitFormatter>(out, config);
}

}  // namespace runner::report
