// The JSON report: one record per event, each written with one write, nothing kept between.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "report/formats.hpp"
#include "report/outcomes.hpp"
#include "report/text.hpp"
#include "text/utf8.hpp"

namespace runner::report {
namespace {

// "{ " members ", "-separated in call order " }\n"
class JsonRecord {
 public:
  JsonRecord& text(std::string_view key, std::string_view value) {
    start(key);
    text_.push_back('"');
    // Captured bytes (and messages built from them) can be anything; a consumer needs
    // UTF-8, and U+FFFD is what the console shows for the same bytes.
    std::string repaired;
    append_json_escaped(text_, ::text::as_valid_utf8(value, repaired));
    text_.push_back('"');
    return *this;
  }
  JsonRecord& number(std::string_view key, std::uint64_t value) {
    start(key);
    text_ += decimal(value);
    return *this;
  }
  JsonRecord& seconds(std::string_view key, std::chrono::nanoseconds value) {
    start(key);
    text_ += seconds_text(value);
    return *this;
  }
  JsonRecord& boolean(std::string_view key, bool value) {
    start(key);
    text_ += value ? "true" : "false";
    return *this;
  }
  [[nodiscard]] std::string finish() {
    text_ += " }\n";
    return std::move(text_);
  }

 private:
  void start(std::string_view key) {
    text_ += text_.empty() ? "{ \"" : ", \"";
    text_ += key;  // keys are fixed words
    text_ += "\": ";
  }
  std::string text_;
};

class JsonFormatter final : public Formatter {
 public:
  JsonFormatter(Out& out, const FormatterConfig& config)
      : out_(out), show_output_(config.show_output) {}

  Status on(const ListingStarted&) override {
    return out_.write("{ \"type\": \"suite\", \"event\": \"discovery\" }\n");
  }

  Status on(const EntryListed& e) override {
    const ScenarioEntry& entry = *e.entry;
    JsonRecord r;
    r.text("type", listed_kind).text("event", "discovered").text("name", entry.name);
    r.boolean("ignore", entry.ignored).text("ignore_message", entry.ignore_message.value_or(""));
    r.text("source_path", entry.source_path);
    r.number("start_line", entry.start_line).number("start_col", entry.start_col);
    r.number("end_line", entry.end_line).number("end_col", entry.end_col);
    return out_.write(r.finish());
  }

  Status on(const ListingEnded& e) override {
    JsonRecord r;
    r.text("type", "suite").text("event", "completed");
    r.number("tests", e.tests).number("benchmarks", e.benchmarks);
    r.number("total", e.tests + e.benchmarks).number("ignored", e.ignored);
    return out_.write(r.finish());
  }

  Status on(const RunStarted& e) override {
    JsonRecord r;
    r.text("type", "suite").text("event", "started").number("test_count", e.test_count);
    if (e.shuffle_seed) r.number("shuffle_seed", *e.shuffle_seed);
    return out_.write(r.finish());
  }

  Status on(const CheckStarted& e) override { return write_test_event("started", *e.entry); }

  Status on(const CheckStillRunning& e) override { return write_test_event("timeout", *e.entry); }

  Status on(const CheckResult& e) override {
    const OutcomeRow& row = outcome_row(e.outcome);
    JsonRecord r;
    r.text("type", "test").text("name", e.entry->name).text("event", row.json_event);
    if (e.time && e.outcome != Outcome::ignored) r.seconds("exec_time", *e.time);
    if (!e.captured.empty() && (e.outcome != Outcome::passed || show_output_)) {
      r.text("stdout", e.captured);
    }
    if (row.carries_message && e.message) r.text("message", *e.message);
    if (!row.json_reason.empty()) r.text("reason", row.json_reason);
    return out_.write(r.finish());
  }

  Status on(const RunEnded& e) override {
    const Tally& t = *e.tally;
    JsonRecord r;
    r.text("type", "suite").text("event", verdict_row(t).json_event);
    for (const TallyCounter& c : run_end_counters()) r.number(c.json_key, t.*c.field);
    r.seconds("exec_time", t.exec_time);
    return out_.write(r.finish());
  }

 private:
  Status write_test_event(std::string_view event, const ScenarioEntry& entry) {
    JsonRecord r;
    r.text("type", "test").text("event", event).text("name", entry.name);
    return out_.write(r.finish());
  }

  Out& out_;
  bool show_output_;
};

}  // namespace

std::unique_ptr<Formatter> make_json_formatter(Out& out, const FormatterConfig& config) {
  return std::make_unique<JsonFormatter>(out, config);
}

}  // namespace runner::report
