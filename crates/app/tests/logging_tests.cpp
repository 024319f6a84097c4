// The check program of the rotating file logger: five scenarios that drive the logger against
// real files, each in a scratch folder of its own, and the table that hands them to the runner.
//
// Each scenario ends at its first failed check, with that check's message, or at the first
// operation that had to succeed and did not. Nothing is cleaned up: the folders stay as the
// last run left them, for a person to look at.

#include <string>

#include "app/logging.hpp"
#include "logging_tests/fixtures.hpp"
#include "logging_tests/scenarios.hpp"
#include "runner/run.hpp"

namespace {

using app::logging::LogConfig;
using app::logging::write_log_line;
using namespace logging_tests;

// Declares the body of `name` and records, for the table at the end, the line its name is on.
// The report shows those lines, so an edit above a scenario must not move it (a test checks).
#define TC(name)                                  \
  constexpr std::uint32_t name##_line = __LINE__; \
  void name()

TC(write_log_line_creates_file_and_appends_content) {
  const auto dir = fresh_scratch_dir("creates_file");
  const auto config = standard_config();
  // The folder does not exist yet: the logger's first call creates it.
  const auto path = must(write_log_line(dir, config, "hello from test"));
  // The checks use the path the call returned, not one made here.
  check_exists(path, "log file should exist after first write");
  const auto text = read_text(path);
  check_contains(text, "hello from test",
                 "log file should contain written line, got: " + quoted_form(text));
  // End state: corvane.log holding "hello from test" and a line feed.
}

// Successive lines go to the same file, in call order; a logger that truncated the file on
// open would lose the first line. End state: corvane.log holding
// "line one\nline two\n", 18 bytes, far below the threshold, so no archive.
TC(write_log_line_appends_multiple_lines_to_same_file) {
  const auto dir = fresh_scratch_dir("appends_lines");
  const auto config = standard_config();
  (void)must(write_log_line(dir, config, "line one"));
  (void)must(write_log_line(dir, config, "line two"));
  const auto text = read_text(dir / "corvane.log");
  check_contains(text, "line one", "first line should be present");
  check_contains(text, "line two", "second line should be present");
}

// A write that finds the active file exactly at max_bytes first moves it to archive 1
// (equality rotates), then writes the new line to a new active file:
//   moment           corvane.log                  corvane.log.1
//   before the call  64 bytes of "x" (max_bytes)  absent
//   after the call   "trigger rotation\n"         64 bytes of "x"
TC(rotation_triggers_when_active_log_reaches_max_bytes) {
  const auto dir = fresh_scratch_dir("rotation_triggers");
  const LogConfig config{.max_files = 3, .max_bytes = 64, .mirror_to_console = false};
  const auto active = dir / "corvane.log";

  // The scenario seeds the folder itself, so it creates it first.
  create_dir(dir);
  const std::string filler(64, 'x');
  write_seed(active, filler);

  // 64 >= 64: archives 2 and 1 are absent, so nothing shifts; the active file becomes
  // archive 1; corvane.log.4 is absent, so nothing is trimmed.
  (void)must(write_log_line(dir, config, "trigger rotation"));

  // The former active file, whole, is archive 1 now.
  check_exists(dir / "corvane.log.1", "corvane.log.1 should exist after rotation");
  const auto text1 = read_text(dir / "corvane.log.1");
  check_contains(text1, filler, "rotated file should hold the pre-rotation content");

  // The new active file holds the line written after the rotation, and only that.
  const auto text0 = read_text(active);
  check_contains(text0, "trigger rotation",
                 "active log should contain the line written after rotation");
  check_lacks(text0, filler,
              "active log should not contain the pre-rotation filler after rotation");
}

// With full archives the oldest is discarded and nothing beyond the limit remains. Both
// rotation scenarios seed an active file of exactly max_bytes, so they pass only when
// equality rotates; and each creates its folder itself, since it seeds files in it before
// the logger's first call. Here the write finds the active file at max_bytes (16) with
// max_files 2, and archives 1 and 2 both present, so the shift has to make room:
//
//   moment                corvane.log       corvane.log.1    corvane.log.2    corvane.log.3
//   before the call       16 bytes of "x"   "archive-1"      "archive-2"      absent
//   shift 1 -> 2          .                 exists           deleted          .
//                         .                 moved to .2      "archive-1"      .
//   archive the active    moved to .1       16 bytes of "x"  .                .
//   trim 3                .                 .                .                absent
//   after the call        new line, 30 B    16 bytes of "x"  "archive-1"      absent
//
// Afterwards the text "archive-2" is in no file of the folder: the oldest archive is gone,
// not renamed out of the way.
TC(rotation_removes_oldest_file_when_max_files_exceeded) {
  const auto dir = fresh_scratch_dir("max_files_limit");
  const LogConfig config{.max_files = 2, .max_bytes = 16, .mirror_to_console = false};

  // A full set: both archives, and an active file exactly at the threshold.
  create_dir(dir);
  write_seed(dir / "corvane.log.1", "archive-1");
  write_seed(dir / "corvane.log.2", "archive-2");
  write_seed(dir / "corvane.log", std::string(16, 'x'));

  // 16 >= 16, so the call rotates before it writes: archive 1 exists, so archive 2 is
  // deleted and archive 1 takes its place; the active file becomes archive 1; the trim finds
  // no corvane.log.3. Only then is the new line appended, to a new active file.
  (void)must(write_log_line(dir, config, "new entry after full archives"));

  // corvane.log.3 is the overflow name (max_files + 1). It was absent before the call, and
  // a rotation never creates a file numbered above max_files, so this holds even though the
  // trim had nothing to delete.
  check_absent(dir / "corvane.log.3",
               "overflow file corvane.log.3 must not exist \u2014 rotate_logs should have "
               "removed it");

  // The former active file is archive 1 now, and the former archive 1 is archive 2.
  check_exists(dir / "corvane.log.1", "corvane.log.1 should exist (former active log)");
  check_exists(dir / "corvane.log.2", "corvane.log.2 should exist (former .1)");

  // A logger that renamed the active file onto archive 1 without first moving archive 1 up
  // would leave "archive-2" here.
  const auto text2 = read_text(dir / "corvane.log.2");
  check_contains(text2, "archive-1",
                 "corvane.log.2 should hold what was previously in corvane.log.1");
}

// The file is written the same way whether or not the line is mirrored to standard output;
// this is the one scenario that prints anything.
//
// The two settings records are built here, the standard values with the mirror switched on
// and off, rather than taken from standard_config(). The first write also prints
// "console on" and a line feed to standard output; the runner captures that as this
// scenario's output, so it shows in the report only where captured output is shown (a
// failure, or --show-output) or when capture is off. The scenario does not inspect it.
//
// Both files are read before either is checked. A logger that created the file but wrote
// nothing to it when mirroring fails the first check; one that did not even create it
// fails at the read, as an unexpected error.
//
// End state: "mirror_on" holding corvane.log with "console on" and a line feed, and
// "mirror_off" holding corvane.log with "console off" and a line feed.
TC(file_write_succeeds_regardless_of_mirror_to_console_setting) {
  const auto dir_on = fresh_scratch_dir("mirror_on");
  const auto dir_off = fresh_scratch_dir("mirror_off");
  const LogConfig config_on{.max_files = 3, .max_bytes = 1024, .mirror_to_console = true};
  const LogConfig config_off{.max_files = 3, .max_bytes = 1024, .mirror_to_console = false};

  (void)must(write_log_line(dir_on, config_on, "console on"));
  (void)must(write_log_line(dir_off, config_off, "console off"));

  const auto text_on = read_text(dir_on / "corvane.log");
  const auto text_off = read_text(dir_off / "corvane.log");
  check_contains(text_on, "console on", "file must be written when mirror_to_console is true");
  check_contains(text_off, "console off", "file must be written when mirror_to_console is false");
}

constexpr std::string_view source_path = "crates\\app\\tests\\logging_tests.cpp";

constexpr std::uint32_t name_column = 4;  // just after "TC("

constexpr runner::ScenarioEntry scenario(std::string_view name, std::uint32_t line,
                                         void (*body)()) {
  return {.name = name,
          .source_path = source_path,
          .start_line = line,
          .start_col = name_column,
          .end_line = line,
          .end_col = static_cast<std::uint32_t>(name_column + name.size()),
          .kind = runner::Kind::integration,
          .body = body};
}

// A row names its scenario once: the entry's name, line and body all come from that one
// identifier, so no row can pair a name with another scenario's line or body.
#define SCENARIO(name) scenario(#name, name##_line, name)

// Ascending by name, the order in which the runner lists and starts them.
constexpr runner::ScenarioEntry table[] = {
    SCENARIO(file_write_succeeds_regardless_of_mirror_to_console_setting),
    SCENARIO(rotation_removes_oldest_file_when_max_files_exceeded),
    SCENARIO(rotation_triggers_when_active_log_reaches_max_bytes),
    SCENARIO(write_log_line_appends_multiple_lines_to_same_file),
    SCENARIO(write_log_line_creates_file_and_appends_content),
};

#undef SCENARIO

}  // namespace

const std::span<const runner::ScenarioEntry> logging_tests::scenarios = table;

int main(int argc, char** argv) {
  runner::run(argc, argv, logging_tests::scenarios);
  return 0;
}
