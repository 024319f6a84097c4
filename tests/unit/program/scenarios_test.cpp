// The program's scenarios against the real logger, and its table against its source file.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "logging_tests/fixtures.hpp"
#include "platform/fs.hpp"
#include "replaced_stream.hpp"
#include "scenario_support.hpp"
#include "temp_dir.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

using scenario_support::run;
using test_support::TempDir;

TEST(ScenarioTable, PositionsAreWhereTheNamesStand) {
  const auto lines = scenario_support::source_lines();
  ASSERT_FALSE(lines.empty()) << "cannot read the program's source; is CORVANE_SOURCE_DIR set?";
  std::string_view previous;
  for (const auto& e : logging_tests::scenarios) {
    SCOPED_TRACE(std::string(e.name));
    EXPECT_LT(previous, e.name) << "the table must be ascending by name";
    previous = e.name;
    EXPECT_EQ(e.source_path, "crates\\app\\tests\\logging_tests.cpp");
    EXPECT_EQ(e.kind, runner::Kind::integration);
    EXPECT_FALSE(e.ignored);
    EXPECT_EQ(e.start_col, 4U);
    EXPECT_EQ(e.end_line, e.start_line);
    EXPECT_EQ(e.end_col, e.start_col + e.name.size());
    ASSERT_GE(e.start_line, 1U);
    ASSERT_LE(e.start_line, lines.size());
    const std::string& line = lines[e.start_line - 1];
    ASSERT_GE(line.size(), e.end_col) << line;
    // The line declares the scenario; the name starts at column 4 and ends just before the
    // end column: nothing longer.
    EXPECT_EQ(line.substr(0, e.start_col - 1), "TC(") << line;
    EXPECT_EQ(line.substr(e.start_col - 1, e.name.size()), e.name) << line;
    EXPECT_EQ(line.substr(e.end_col - 1, 1), ")") << line;
  }
  EXPECT_EQ(logging_tests::scenarios.size(), 5U);
  // No scenario is declared that the table leaves out.
  const auto declarations = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return std::string_view(line).substr(0, 3) == "TC(";
  });
  EXPECT_EQ(static_cast<std::size_t>(declarations), logging_tests::scenarios.size());
}

// The positions that users compare reports with, fixed: with the test above, an edit of the
// program's source that moves a scenario's line fails here.
TEST(ScenarioTable, PositionsAreTheOnesUsersKnow) {
  struct Position {
    std::string_view name;
    std::uint32_t line;
  };
  constexpr Position positions[] = {
      {"write_log_line_creates_file_and_appends_content", 27},
      {"write_log_line_appends_multiple_lines_to_same_file", 43},
      {"rotation_triggers_when_active_log_reaches_max_bytes", 58},
      {"rotation_removes_oldest_file_when_max_files_exceeded", 101},
      {"file_write_succeeds_regardless_of_mirror_to_console_setting", 149},
  };
  ASSERT_EQ(logging_tests::scenarios.size(), std::size(positions));
  for (const Position& p : positions) {
    SCOPED_TRACE(std::string(p.name));
    const runner::ScenarioEntry& e = scenario_support::entry(p.name);
    EXPECT_EQ(e.name, p.name);
    EXPECT_EQ(e.start_line, p.line);
    EXPECT_EQ(e.start_col, 4U);
  }
}

class Scenarios : public testing::Test {
 protected:
  void SetUp() override { scenario_support::use_temp_dir(tmp_.path()); }
  [[nodiscard]] std::filesystem::path root() const { return tmp_.path() / "corvane_logging_tests"; }
  TempDir tmp_;
};

TEST_F(Scenarios, AllPassOnAFreshRootAndOverTheFoldersOfAnEarlierRun) {
  for (int round = 1; round <= 2; ++round) {
    for (const auto& e : logging_tests::scenarios) {
      SCOPED_TRACE(testing::Message() << "round " << round << ": " << e.name);
      const auto ending = run(e.name);
      EXPECT_FALSE(ending.failed) << ending.message;
    }
  }
  // The end states the scenarios leave for a person to look at.
  struct Folder {
    std::string_view name;
    std::string layout;
  };
  const Folder folders[] = {
      {"creates_file", "hello from test\n"},
      {"appends_lines", "line one\nline two\n"},
      {"mirror_on", "console on\n"},
      {"mirror_off", "console off\n"},
      {"rotation_triggers", "trigger rotation\n 1:" + std::string(64, 'x')},
      {"max_files_limit",
       "new entry after full archives\n 1:" + std::string(16, 'x') + " 2:archive-1"},
  };
  std::size_t present = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root())) {
    (void)entry;
    ++present;
  }
  EXPECT_EQ(present, std::size(folders));
  for (const Folder& f : folders) {
    SCOPED_TRACE(std::string(f.name));
    EXPECT_EQ(tmp_.layout(std::filesystem::path("corvane_logging_tests") / f.name), f.layout);
  }
}

TEST_F(Scenarios, AFolderLeftByAnEarlierRunIsRemovedWhole) {
  const std::filesystem::path folder = "corvane_logging_tests/max_files_limit";
  const auto lay_out_leftovers = [&] {
    tmp_.lay_out("stale 3:extra 4:more", folder);
    tmp_.make_full_directory(folder / "sub");
  };
  // The folder itself goes, not only what it holds, and nothing beside it goes with it.
  lay_out_leftovers();
  tmp_.lay_out("neighbour", "corvane_logging_tests/creates_file");
  const auto dir = logging_tests::fresh_scratch_dir("max_files_limit");
  EXPECT_EQ(dir, tmp_.path() / folder);
  EXPECT_FALSE(platform::fs::exists(dir));
  EXPECT_EQ(tmp_.layout("corvane_logging_tests"), "creates_file/");
  EXPECT_EQ(tmp_.layout("corvane_logging_tests/creates_file"), "neighbour");
  // So the scenario sees nothing of an earlier run: not the extra archives, nor the folder.
  lay_out_leftovers();
  const auto ending = run("rotation_removes_oldest_file_when_max_files_exceeded");
  EXPECT_FALSE(ending.failed) << ending.message;
  EXPECT_EQ(tmp_.layout(folder),
            "new entry after full archives\n 1:" + std::string(16, 'x') + " 2:archive-1");
}

#ifndef _WIN32
TEST_F(Scenarios, AScratchRootThatIsALinkIsRefusedBeforeAnythingBelowItIsTouched) {
  TempDir elsewhere;
  elsewhere.lay_out("precious", "creates_file");
  std::filesystem::create_directory_symlink(elsewhere.path(), root());
  const auto ending = run("write_log_line_creates_file_and_appends_content");
  EXPECT_TRUE(ending.failed);
  EXPECT_EQ(ending.message.rfind("operation that must succeed returned an error: "
                                 "permission denied: ",
                                 0),
            0U)
      << ending.message;
  EXPECT_EQ(elsewhere.layout("creates_file"), "precious");
}

TEST_F(Scenarios, AScratchRootOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a directory away";
  ASSERT_EQ(mkdir(root().c_str(), 0700), 0);
  ASSERT_EQ(chown(root().c_str(), 4242, 4242), 0);
  const auto ending = run("write_log_line_appends_multiple_lines_to_same_file");
  EXPECT_TRUE(ending.failed);
  EXPECT_NE(ending.message.find("permission denied"), std::string::npos) << ending.message;
}

TEST_F(Scenarios, AScratchRootThatIsAFileFailsAsTheSystemSays) {
  tmp_.lay_out("corvane_logging_tests:x");
  const auto ending = run("write_log_line_creates_file_and_appends_content");
  EXPECT_TRUE(ending.failed);
  EXPECT_EQ(ending.message.rfind("operation that must succeed returned an error: "
                                 "not a directory: ",
                                 0),
            0U)
      << ending.message;
  EXPECT_NE(ending.message.find("(os error 20)"), std::string::npos) << ending.message;
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p.string();
  return st.st_mode & 07777U;
}

TEST_F(Scenarios, AScratchRootOfTheUsersThatOthersMayChangeIsMadeTheirsAlone) {
  tmp_.lay_out("stale", "corvane_logging_tests/creates_file");
  ASSERT_EQ(chmod(root().c_str(), 0777), 0);
  const auto ending = run("write_log_line_creates_file_and_appends_content");
  EXPECT_FALSE(ending.failed) << ending.message;
  EXPECT_EQ(mode_of(root()), 0700U);
}

// A link left where a scenario's folder belongs goes as the link it is, also one that leads
// nowhere yet: the logger must never create the folder at its target.
TEST_F(Scenarios, ALinkInPlaceOfAFolderIsRemovedNotFollowed) {
  TempDir elsewhere;
  ASSERT_TRUE(platform::fs::create_directories(root()));
  for (const std::string_view target : {"", "missing"}) {
    SCOPED_TRACE(target.empty() ? "a link to a directory" : "a link that leads nowhere");
    const auto link = root() / "creates_file";
    std::filesystem::remove_all(link);
    std::filesystem::create_directory_symlink(elsewhere.path() / target, link);
    const auto ending = run("write_log_line_creates_file_and_appends_content");
    EXPECT_FALSE(ending.failed) << ending.message;
    EXPECT_EQ(elsewhere.layout(), "");
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(tmp_.layout("corvane_logging_tests/creates_file"), "hello from test\n");
  }
}

// Another user who may write to the root while it is still open to all keeps putting a link
// to a folder of ours where a scenario's folder belongs. The root is made private before
// anything in it is touched, and what was put there before is removed, not followed: in no
// run does the logger write through the link.
TEST_F(Scenarios, ALinkRacedIntoAnOpenRootIsNeverFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "another user is needed, which only root can act as";
  TempDir victim;
  ASSERT_TRUE(platform::fs::create_directories(root()));
  const int root_fd = open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root_fd, 0);
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // The other user, through a descriptor of the root, so that no folder above it matters.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    for (;;) static_cast<void>(symlinkat(victim.path().c_str(), root_fd, "creates_file"));
  }
  close(root_fd);
  int followed = 0;
  constexpr int rounds = 150;
  for (int round = 0; round < rounds; ++round) {
    // Open to all again, with the scenario's folder gone, so that the link gets in first.
    std::filesystem::remove_all(root() / "creates_file");
    ASSERT_EQ(chmod(root().c_str(), 0777), 0);
    const auto ending = run("write_log_line_creates_file_and_appends_content");
    EXPECT_FALSE(ending.failed) << "round " << round << ": " << ending.message;
    EXPECT_EQ(mode_of(root()), 0700U);
    if (std::filesystem::exists(victim.path() / "corvane.log")) {
      ++followed;
      std::filesystem::remove(victim.path() / "corvane.log");
    }
  }
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  EXPECT_EQ(followed, 0) << "the logger wrote through the link in " << followed << " of " << rounds
                         << " runs";
}

TEST_F(Scenarios, TheScratchRootIsCreatedForTheUserAlone) {
  // With no mask, the mode shown is the one the root was created with: a mask of 077 would
  // make any mode look private.
  const mode_t mask = umask(0);
  const bool failed = run("write_log_line_creates_file_and_appends_content").failed;
  umask(mask);
  ASSERT_FALSE(failed);
  struct stat st {};
  ASSERT_EQ(lstat(root().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777U, 0700U);
}
#endif

// Another run holds the root for longer than this one waits: this and every later scenario of
// the run fail, saying so, and touch nothing below the root.
TEST_F(Scenarios, ARootHeldByAnotherRunFailsEveryScenarioNamingTheRootAndTheWait) {
  ASSERT_TRUE(platform::fs::create_directories(root()));
  tmp_.lay_out("left", "corvane_logging_tests/creates_file");
  // Held by "another run": on POSIX another open description of the root, on Windows another
  // thread that keeps the mutex.
  const auto other = platform::fs::hold_until_exit(root(), std::chrono::milliseconds(0));
  ASSERT_TRUE(other && *other == platform::fs::Hold::taken);
  const std::string expected = "the scratch folder " + platform::fs::to_utf8(root()) +
                               " is held by another run of this program; gave up waiting for it "
                               "after ";
  try {
    logging_tests::hold_scratch_root(root(), std::chrono::milliseconds(1000));
    FAIL() << "the hold was taken while another run had it";
  } catch (const runner::Failure& f) {
    const std::string message = f.what();
    EXPECT_EQ(message.rfind(expected, 0), 0U) << message;
    // The wait in whole seconds: at least the one waited.
    const std::string waited = message.substr(std::min(expected.size(), message.size()));
    EXPECT_TRUE(waited.ends_with(" s") && waited != "0 s") << message;
  }
  // Every later scenario fails at once with the same message, the folder left as it was.
  const auto ending = run("write_log_line_creates_file_and_appends_content");
  EXPECT_TRUE(ending.failed);
  EXPECT_EQ(ending.message.rfind(expected, 0), 0U) << ending.message;
  EXPECT_EQ(tmp_.layout("corvane_logging_tests/creates_file"), "left");
}

// The person who started a run is told why nothing happens only when the wait outlasts a
// second with patience left after it: a shorter patience, or one of exactly that second, gives
// up without a word. Each case holds a root of its own, since the answer is kept per root.
TEST_F(Scenarios, AWaitIsSaidOnStandardErrorOnlyWhenItOutlastsASecondWithPatienceLeft) {
  struct Case {
    int patience_ms;
    bool said;
  };
  constexpr Case cases[] = {{900, false}, {1000, false}, {1500, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patience_ms);
    const auto held = tmp_.path() / ("root_" + std::to_string(c.patience_ms));
    ASSERT_TRUE(platform::fs::create_directories(held));
    const auto other = platform::fs::hold_until_exit(held, std::chrono::milliseconds(0));
    ASSERT_TRUE(other && *other == platform::fs::Hold::taken);
    test_support::PipedStream err(platform::console::Stream::err);
    ASSERT_TRUE(err.ok());
    EXPECT_THROW(logging_tests::hold_scratch_root(held, std::chrono::milliseconds(c.patience_ms)),
                 runner::Failure);
    err.restore();
    const std::string notice =
        "waiting for another run of this program, which holds the scratch folder " +
        platform::fs::to_utf8(held) + "\n";
    EXPECT_EQ(err.read_all(), c.said ? notice : "");
  }
}

// The hold is of the root itself (a lock on its descriptor, an object named after its
// identity), so a root that is not there cannot be held: that is an unexpected error at the
// caller, not a hold taken or found busy, and it is not remembered, so the hold is taken once
// the root is there.
TEST_F(Scenarios, ARootThatCannotBeHeldIsAnUnexpectedErrorAtTheCaller) {
  const std::uint32_t line = __LINE__ + 2;
  try {
    logging_tests::hold_scratch_root(root(), std::chrono::milliseconds(0));
    FAIL() << "a root that is not there was held";
  } catch (const runner::Failure& f) {
    EXPECT_EQ(std::string_view(f.what()).rfind(
                  "operation that must succeed returned an error: not found: ", 0),
              0U)
        << f.what();
    EXPECT_EQ(f.where().line(), line);
  }
  ASSERT_TRUE(platform::fs::create_directories(root()));
  EXPECT_NO_THROW(logging_tests::hold_scratch_root(root(), std::chrono::milliseconds(0)));
}

// Every scenario reads files with read_text, which takes bytes that are not UTF-8 for an
// unexpected error, not for a text that fails a check.
TEST_F(Scenarios, AFileThatIsNotUtf8IsAnUnexpectedError) {
  tmp_.lay_out("bad:\xC3\x28");
  try {
    (void)logging_tests::read_text(tmp_.path() / "bad");
    FAIL() << "invalid UTF-8 was read as text";
  } catch (const runner::Failure& f) {
    EXPECT_STREQ(f.what(),
                 "operation that must succeed returned an error: "
                 "invalid input: file is not valid UTF-8 text");
  }
}

TEST(QuotedForm, EscapesWhatWouldNotShowAndKeepsTheRest) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"hello from test\n", R"("hello from test\n")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {std::string_view("t\tr\rn\nz\0", 8), R"("t\tr\rn\nz\0")"},
      {"\x1b[31m", R"("\u{1b}[31m")"},
      {"\x7f", R"("\u{7f}")"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xE6\x97\xA5", "\"caf\xC3\xA9 \xE2\x80\x94 \xE6\x97\xA5\""},
      {"e\xCC\x81", R"("e\u{301}")"},     // a combining acute accent
      {"\xE2\x80\x8B", R"("\u{200b}")"},  // zero width space
      {"\xEF\xBB\xBF", R"("\u{feff}")"},  // byte order mark
      {"\xE0\xA4\x83", R"("\u{903}")"},   // a spacing combining mark
      {"\xD8\x80", R"("\u{600}")"},       // a format character
      {"\xC2\xA0", R"("\u{a0}")"},        // no-break space
      {"\xEE\x80\x80", R"("\u{e000}")"},  // private use
      {"\xCD\xB8", R"("\u{378}")"},       // unassigned
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xE2\x82\xAC\xF0\x9F\x98\x80\""},  // euro, emoji
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(logging_tests::quoted_form(c.text), c.quoted);
  }
}

}  // namespace
