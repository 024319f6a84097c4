// The scenarios against loggers that each get one thing wrong: every fault must fail the
// scenario that is meant to catch it, at the step and with the message meant for it.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "faulty_logger.hpp"
#include "logging_tests/scenarios.hpp"
#include "run/notice.hpp"
#include "scenario_support.hpp"
#include "temp_dir.hpp"

namespace {

using faulty_logger::Fault;

// The line of the program's source that holds `marker`, so that a failure's position can be
// checked without repeating line numbers here. The marker must be on one line only.
std::uint32_t line_of(std::string_view marker) {
  const std::vector<std::string> lines = scenario_support::source_lines();
  std::uint32_t found = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(marker) == std::string::npos) continue;
    EXPECT_EQ(found, 0U) << marker << " is on more than one line";
    found = static_cast<std::uint32_t>(i + 1);
  }
  if (found == 0) ADD_FAILURE() << "no line holds " << marker;
  return found;
}

struct FaultCase {
  Fault fault;
  std::string_view scenario;
  std::string_view message;  // the whole message, or with `prefix` its start
  bool prefix;               // an unexpected error, whose system text varies
  std::string_view at;       // text on the line of the failing call
};

const FaultCase fault_cases[] = {
    {Fault::empty_file, "write_log_line_creates_file_and_appends_content",
     "log file should contain written line, got: \"\"", false, "check_contains(text, \"hello"},
    {Fault::nothing_written, "write_log_line_creates_file_and_appends_content",
     "log file should exist after first write", false, "check_exists(path"},
    {Fault::no_directory, "write_log_line_creates_file_and_appends_content",
     "operation that must succeed returned an error: not found: ", true,
     "must(write_log_line(dir, config, \"hello"},
    {Fault::truncate_on_open, "write_log_line_appends_multiple_lines_to_same_file",
     "first line should be present", false, "check_contains(text, \"line one\""},
    {Fault::existing_file_kept, "write_log_line_appends_multiple_lines_to_same_file",
     "second line should be present", false, "check_contains(text, \"line two\""},
    {Fault::mirror_writes_nothing, "file_write_succeeds_regardless_of_mirror_to_console_setting",
     "file must be written when mirror_to_console is true", false, "check_contains(text_on"},
    {Fault::mirror_creates_nothing, "file_write_succeeds_regardless_of_mirror_to_console_setting",
     "operation that must succeed returned an error: not found: ", true,
     "text_on = read_text(dir_on"},
    {Fault::plain_writes_nothing, "file_write_succeeds_regardless_of_mirror_to_console_setting",
     "file must be written when mirror_to_console is false", false, "check_contains(text_off"},
    {Fault::rotate_above_threshold, "rotation_triggers_when_active_log_reaches_max_bytes",
     "corvane.log.1 should exist after rotation", false,
     "check_exists(dir / \"corvane.log.1\", \"corvane.log.1 should exist after"},
    {Fault::rotate_without_shift, "rotation_removes_oldest_file_when_max_files_exceeded",
     "corvane.log.2 should hold what was previously in corvane.log.1", false,
     "check_contains(text2"},
    {Fault::rotate_by_copy, "rotation_triggers_when_active_log_reaches_max_bytes",
     "active log should not contain the pre-rotation filler after rotation", false,
     "check_lacks(text0"},
    {Fault::archive_emptied, "rotation_triggers_when_active_log_reaches_max_bytes",
     "rotated file should hold the pre-rotation content", false, "check_contains(text1"},
    {Fault::shift_only_deletes, "rotation_removes_oldest_file_when_max_files_exceeded",
     "corvane.log.2 should exist (former .1)", false, "check_exists(dir / \"corvane.log.2\""},
    {Fault::active_discarded, "rotation_removes_oldest_file_when_max_files_exceeded",
     "corvane.log.1 should exist (former active log)", false,
     "check_exists(dir / \"corvane.log.1\", \"corvane.log.1 should exist (former"},
    {Fault::overflow_kept, "rotation_removes_oldest_file_when_max_files_exceeded",
     "overflow file corvane.log.3 must not exist \u2014 rotate_logs should have removed it", false,
     "check_absent(dir / \"corvane.log.3\""},
};

class FaultyLogger : public testing::Test {
 protected:
  void SetUp() override { scenario_support::use_temp_dir(tmp_.path()); }
  void TearDown() override { faulty_logger::set(Fault::none); }
  test_support::TempDir tmp_;
};

TEST_F(FaultyLogger, EachFaultFailsItsScenarioAtItsStepWithItsMessage) {
  for (const FaultCase& c : fault_cases) {
    SCOPED_TRACE(testing::Message()
                 << "fault " << static_cast<int>(c.fault) << " in " << c.scenario);
    faulty_logger::set(c.fault);
    const auto ending = scenario_support::run(c.scenario);
    ASSERT_TRUE(ending.failed);
    if (c.prefix) {
      EXPECT_EQ(ending.message.substr(0, c.message.size()), c.message) << ending.message;
    } else {
      EXPECT_EQ(ending.message, c.message);
    }
    EXPECT_EQ(ending.line, line_of(c.at));
    // The program's own file, as a failure notice names it, not a fixture's.
    EXPECT_EQ(runner::notice::repository_path(ending.file),
              logging_tests::scenarios.front().source_path);
  }
}

// What each scenario asks the logger for, call by call: the folder below the scratch root,
// the settings and the line.
struct Asked {
  std::string_view folder;
  std::uint64_t max_files;
  std::uint64_t max_bytes;
  bool mirror_to_console;
  std::string_view line;
};

struct AskingCase {
  std::string_view scenario;
  std::vector<Asked> calls;
};

TEST_F(FaultyLogger, EachScenarioAsksForItsLinesWithItsSettings) {
  const AskingCase cases[] = {
      {"write_log_line_creates_file_and_appends_content",
       {{"creates_file", 3, 1024, false, "hello from test"}}},
      {"write_log_line_appends_multiple_lines_to_same_file",
       {{"appends_lines", 3, 1024, false, "line one"},
        {"appends_lines", 3, 1024, false, "line two"}}},
      {"file_write_succeeds_regardless_of_mirror_to_console_setting",
       {{"mirror_on", 3, 1024, true, "console on"}, {"mirror_off", 3, 1024, false, "console off"}}},
      {"rotation_triggers_when_active_log_reaches_max_bytes",
       {{"rotation_triggers", 3, 64, false, "trigger rotation"}}},
      {"rotation_removes_oldest_file_when_max_files_exceeded",
       {{"max_files_limit", 2, 16, false, "new entry after full archives"}}},
  };
  faulty_logger::set(Fault::none);
  const auto root = tmp_.path() / "corvane_logging_tests";
  for (const AskingCase& c : cases) {
    SCOPED_TRACE(std::string(c.scenario));
    (void)faulty_logger::take_requests();
    const auto ending = scenario_support::run(c.scenario);
    EXPECT_FALSE(ending.failed) << ending.message;
    const auto asked = faulty_logger::take_requests();
    ASSERT_EQ(asked.size(), c.calls.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "call " << i + 1);
      const Asked& want = c.calls[i];
      EXPECT_EQ(asked[i].dir, root / want.folder);
      EXPECT_EQ(asked[i].config.max_files, want.max_files);
      EXPECT_EQ(asked[i].config.max_bytes, want.max_bytes);
      EXPECT_EQ(asked[i].config.mirror_to_console, want.mirror_to_console);
      EXPECT_EQ(asked[i].line, want.line);
    }
  }
}

TEST_F(FaultyLogger, WithoutAFaultEveryScenarioPasses) {
  faulty_logger::set(Fault::none);
  for (const auto& e : logging_tests::scenarios) {
    SCOPED_TRACE(std::string(e.name));
    const auto ending = scenario_support::run(e.name);
    EXPECT_FALSE(ending.failed) << ending.message;
  }
}

}  // namespace
