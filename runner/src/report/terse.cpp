// The compact report: a character per check, full lines only for failures.

#include <cstdint>
#include <string>

#include "report/console_sections.hpp"
#include "report/formats.hpp"
#include "report/outcomes.hpp"
#include "report/text.hpp"

namespace runner::report {

namespace {

// A full line holds this many result characters before its progress marker.
constexpr std::uint64_t line_width = 87;

// The failures section stands even when empty (a time-limit failure has no section here).
constexpr SectionRule sections[] = {
    {RunEndList::successes, SectionWhen::output_shown},
    {RunEndList::failures, SectionWhen::run_failed},
};

class TerseFormatter final : public FormatterBase {
 public:
  TerseFormatter(Out& out, const FormatterConfig& config)
      : out_(out),
        painter_(out, config.color),
        show_output_(config.show_output),
        lists_(config.show_output) {}

  using FormatterBase::on;

  Status on(const EntryListed& e) override { return out_.write(listing_line(*e.entry)); }

  Status on(const RunStarted& e) override {
    total_ = e.test_count;
    return out_.write(run_header(e));
  }

  // The notice does not count as result characters, so the line's count stays as it is.
  Status on(const CheckStillRunning& e) override {
    return out_.write(still_running_notice(*e.entry));
  }

  Status on(const CheckResult& e) override {
    lists_.record(e);
    const OutcomeRow& row = outcome_row(e.outcome);
    return row.failure ? write_failure_line(*e.entry, row) : write_short(row);
  }

  Status on(const RunEnded& e) override {
    const Tally& tally = *e.tally;
    if (auto s = write_sections(out_, sections, lists_, tally, show_output_); !s) return s;
    if (auto s = write_summary(painter_, tally); !s) return s;
    // A lone ignored check would otherwise leave its reason unsaid.
    const auto& ignored = lists_.of(RunEndList::ignored);
    if (tally.test_count == 1 && ignored.size() == 1 && ignored.front().ignore_message) {
      const RecordedResult& r = ignored.front();
      std::string line = "test: ";
      line += r.entry->name;
      line += ", ignore_message: ";
      line += *r.ignore_message;
      line += "\n\n";
      return out_.write(line);
    }
    return {};
  }

 private:
  Status write_short(const OutcomeRow& row) {
    if (auto s = painter_.paint(row.color, row.terse_mark); !s) return s;
    ++written_;
    if (++on_line_ == line_width) {
      on_line_ = 0;
      return write_marker();
    }
    return {};
  }

  Status write_failure_line(const ScenarioEntry& entry, const OutcomeRow& row) {
    if (on_line_ != 0) {
      on_line_ = 0;
      if (auto s = write_marker(); !s) return s;
    }
    ++written_;
    std::string lead(entry.name);
    lead += " --- ";
    if (auto s = out_.write(lead); !s) return s;
    if (auto s = painter_.paint(row.color, row.terse_mark); !s) return s;
    return out_.write("\n");
  }

  Status write_marker() {
    std::string marker = " ";
    marker += decimal(written_);
    marker += '/';
    marker += decimal(total_);
    marker += '\n';
    return out_.write(marker);
  }

  Out& out_;
  Painter painter_;
  bool show_output_;
  ResultLists lists_;
  std::uint64_t total_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t on_line_ = 0;
};

}  // namespace

std::unique_ptr<Formatter> make_terse_formatter(Out& out, const FormatterConfig& config) {
  return std::make_unique<TerseFormatter>(out, config);
}

}  // namespace runner::report
