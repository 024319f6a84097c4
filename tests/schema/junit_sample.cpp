// Writes JUnit documents of synthetic runs into the current directory, for check_junit.sh to
// read back with a real XML parser, and beside them the texts the parser must read back.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "report/formats.hpp"

namespace {

using namespace std::chrono_literals;
using runner::Kind;
using runner::ScenarioEntry;
using runner::report::CheckResult;
using runner::report::Color;
using runner::report::Outcome;
using runner::report::Status;
using runner::report::Tally;

class FileOut final : public runner::report::Out {
 public:
  explicit FileOut(const std::string& path) : file_(path, std::ios::binary | std::ios::trunc) {}

  Status write(std::string_view piece) override {
    file_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    file_.flush();
    if (!file_) return std::unexpected(std::make_error_code(std::errc::io_error));
    return {};
  }
  Status write_colored(Color, std::string_view piece) override { return write(piece); }

 private:
  std::ofstream file_;
};

struct SampleRun {
  std::string_view file;
  bool show_output;
  std::vector<CheckResult> results;
  Tally tally;
};

bool write_document(const SampleRun& run) {
  FileOut out(std::string(run.file));
  runner::report::FormatterConfig config;
  config.show_output = run.show_output;
  const auto f = runner::report::make_junit_formatter(out, config);
  if (!f->on(runner::report::RunStarted{run.tally.test_count, {}})) return false;
  for (const CheckResult& r : run.results) {
    if (!f->on(r)) return false;
  }
  return f->on(runner::report::RunEnded{&run.tally}).has_value();
}

bool write_text(std::string_view file, std::string_view text) {
  std::ofstream out{std::string(file), std::ios::binary | std::ios::trunc};
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out.flush());
}

constexpr ScenarioEntry creates{.name = "write_log_line_creates_file_and_appends_content",
                                .kind = Kind::integration};
constexpr ScenarioEntry triggers{.name = "rotation_triggers_when_active_log_reaches_max_bytes",
                                 .kind = Kind::integration};
constexpr ScenarioEntry unit{.name = "logging::names::archive_path", .kind = Kind::unit};
constexpr ScenarioEntry doc{.name = "crates/app/src/logging.hpp - write_log_line (line 12)",
                            .kind = Kind::doc_example};
constexpr ScenarioEntry odd{.name = "odd \"name\" <&> 'x'\t\x1b", .kind = Kind::unclassified};
constexpr ScenarioEntry failing{.name = "failing", .kind = Kind::integration};
constexpr ScenarioEntry with_message{.name = "with_message", .kind = Kind::integration};
constexpr ScenarioEntry parked{.name = "parked", .ignored = true, .kind = Kind::integration};
constexpr ScenarioEntry slow{.name = "slow", .kind = Kind::integration};

constexpr std::string_view failing_output =
    "\x1b[31mred\x1b[0m ]]> <?xml ?>\r\nbad \xff\xfe <![CDATA[\n\xef\xbf\xbf done\n";
// The output as repaired and made printable. The carriage return stays inside its section
// while the line feed goes between sections, so a parser's line-end handling reads the CR
// alone as one more line feed.
constexpr std::string_view failing_output_read_back =
    "#x1B[31mred#x1B[0m ]]> <?xml ?>\n\nbad \xef\xbf\xbd\xef\xbf\xbd <![CDATA[\n#xFFFF done\n";
constexpr std::string_view message = "said \"no\" <b> & 'yes'\nsecond\tline\n";

}  // namespace

int main() {
  const std::vector<SampleRun> runs = {
      {"all_passing.xml",
       true,
       {{&creates, Outcome::passed, 42ms, "mirrored line\n", {}},
        {&triggers, Outcome::passed, 1s, "two\r\nlines\r\n", {}},
        {&unit, Outcome::passed, {}, "", {}},
        {&doc, Outcome::passed, 1500us, "é\n", {}}},
       Tally{.test_count = 4, .passed = 4, .filtered_out = 1}},
      {"mixed.xml",
       false,
       {{&failing, Outcome::failed, 3ms, failing_output, {}},
        {&with_message, Outcome::failed_with_message, {}, "out\n", message},
        {&parked, Outcome::ignored, {}, "", {}},
        {&slow, Outcome::failed_time_limit, 2s, "slow output\n", {}},
        {&odd, Outcome::passed, {}, "hidden\n", {}}},
       Tally{.test_count = 5, .passed = 1, .failed = 3, .ignored = 1}},
      {"empty_selection.xml", false, {}, Tally{.filtered_out = 5}},
  };
  bool ok = true;
  for (const SampleRun& run : runs) {
    if (!write_document(run)) {
      std::fprintf(stderr, "cannot write %s\n", std::string(run.file).c_str());
      ok = false;
    }
  }
  ok = write_text("mixed.failing.expected", failing_output_read_back) && ok;
  ok = write_text("mixed.message.expected", message) && ok;
  return ok ? 0 : 1;
}
