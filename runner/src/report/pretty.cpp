// The default report: a line per check, then the sections and the summary.

#include <string>

#include "report/console_sections.hpp"
#include "report/formats.hpp"
#include "report/outcomes.hpp"
#include "report/text.hpp"

namespace runner::report {

namespace {

// Empty lists are left out; time-limit failures get a section of their own.
constexpr SectionRule sections[] = {
    {RunEndList::successes, SectionWhen::output_shown},
    {RunEndList::failures, SectionWhen::run_failed_and_kept},
    {RunEndList::time_limit_failures, SectionWhen::run_failed_and_kept},
};

class PrettyFormatter final : public FormatterBase {
 public:
  PrettyFormatter(Out& out, const FormatterConfig& config)
      : out_(out), painter_(out, config.color), config_(config), lists_(config.show_output) {}

  using FormatterBase::on;

  Status on(const EntryListed& e) override { return out_.write(listing_line(*e.entry)); }

  Status on(const ListingEnded& e) override {
    if (e.tests != 0 || e.benchmarks != 0) {
      if (auto s = out_.write("\n"); !s) return s;
    }
    return out_.write(listing_count_line(e.tests, e.benchmarks));
  }

  Status on(const RunStarted& e) override { return out_.write(run_header(e)); }

  Status on(const CheckStarted& e) override {
    // With one worker the name shows while the check runs; with several, lines of checks
    // running side by side would mix, so the whole line waits for the result.
    if (config_.multi_threaded) return {};
    return out_.write(name_part(*e.entry));
  }

  Status on(const CheckStillRunning& e) override {
    return out_.write(still_running_notice(*e.entry));
  }

  Status on(const CheckResult& e) override {
    lists_.record(e);
    if (config_.multi_threaded) {
      if (auto s = out_.write(name_part(*e.entry)); !s) return s;
    }
    if (auto s = write_word(e); !s) return s;
    if (auto s = write_time_suffix(e); !s) return s;
    return out_.write("\n");
  }

  Status on(const RunEnded& e) override {
    const Tally& tally = *e.tally;
    if (auto s = write_sections(out_, sections, lists_, tally, config_.show_output); !s) return s;
    return write_summary(painter_, tally);
  }

 private:
  Status write_word(const CheckResult& e) {
    const OutcomeRow& row = outcome_row(e.outcome);
    if (row.pretty_joint.empty() || !e.message) return painter_.paint(row.color, row.pretty_word);
    std::string word(row.pretty_word);
    word += row.pretty_joint;
    word += *e.message;
    return painter_.paint(row.color, word);
  }

  Status write_time_suffix(const CheckResult& e) {
    if (!config_.time_limits || !e.time) return {};
    const std::string suffix = time_suffix(*e.time);
    const ThresholdPair limits = config_.time_limits->for_kind(e.entry->kind);
    if (limits.reaches_critical(*e.time)) return painter_.paint(Color::red, suffix);
    if (limits.reaches_warn(*e.time)) return painter_.paint(Color::yellow, suffix);
    return out_.write(suffix);
  }

  Out& out_;
  Painter painter_;
  FormatterConfig config_;
  ResultLists lists_;
};

}  // namespace

std::unique_ptr<Formatter> make_pretty_formatter(Out& out, const FormatterConfig& config) {
  return std::make_unique<PrettyFormatter>(out, config);
}

}  // namespace runner::report
