// Layouts as in rotate_test.cpp: "A" is the active file's content, "2:C" is corvane.log.2.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <limits>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "app/logging.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "temp_dir.hpp"

namespace {

using app::logging::LogConfig;
using app::logging::write_log_line;
using test_support::FsError;
using test_support::TempDir;

constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

std::string read(const std::filesystem::path& p) {
  auto bytes = platform::fs::read_file(p);
  return bytes ? *bytes : "<unreadable: " + platform::describe(bytes.error()) + ">";
}

TEST(WriteLogLine, FirstCallCreatesTheDirectoryTreeAndTheFile) {
  TempDir tmp;
  const auto dir = tmp.path() / "a" / "b" / "c";
  const auto written = write_log_line(dir, {3, 1024, false}, "hello");
  ASSERT_TRUE(written) << platform::describe(written.error());
  EXPECT_EQ(*written, dir / "corvane.log");
  EXPECT_EQ(tmp.layout("a/b/c"), "hello\n");
}

TEST(WriteLogLine, SuccessiveCallsAppendInCallOrder) {
  TempDir tmp;
  for (const std::string_view line : {"first", "second"}) {
    ASSERT_TRUE(write_log_line(tmp.path(), {3, 1024, false}, line));
  }
  EXPECT_EQ(tmp.layout(), "first\nsecond\n");
}

TEST(WriteLogLine, RelativeDirectoryGivesRelativePath) {
  TempDir tmp;
  struct WorkingDirectory {
    std::filesystem::path saved = std::filesystem::current_path();
    explicit WorkingDirectory(const std::filesystem::path& p) { std::filesystem::current_path(p); }
    ~WorkingDirectory() { std::filesystem::current_path(saved); }
  } in_tmp(tmp.path());
  const auto dir = std::filesystem::path("rel") / "logs";
  const auto written = write_log_line(dir, {3, 1024, false}, "x");
  ASSERT_TRUE(written) << platform::describe(written.error());
  EXPECT_EQ(*written, dir / "corvane.log");
  EXPECT_EQ(read(*written), "x\n");
}

struct ThresholdCase {
  std::string_view name;
  std::uint64_t max_files;
  std::uint64_t max_bytes;
  std::string_view before;
  std::string_view after;
};

constexpr ThresholdCase threshold_cases[] = {
    {"size equal to max_bytes rotates", 3, 4, "AAAA", "x\n 1:AAAA"},
    {"one byte below max_bytes does not", 3, 5, "AAAA", "AAAAx\n"},
    {"max_bytes 0 rotates even an empty file", 3, 0, "corvane.log:", "x\n 1:"},
    {"max_bytes 0 with archives", 3, 0, "A 1:B", "x\n 1:A 2:B"},
    {"no active file: no rotation whatever the archives", 3, 0, "1:B 2:C 3:D 4:E",
     "x\n 1:B 2:C 3:D 4:E"},
    {"max_files 0 keeps no archive", 0, 0, "A 1:B", "x\n"},
    {"max_files 1 keeps one archive", 1, 1, "A 1:B 2:C", "x\n 1:A"},
};

TEST(WriteLogLine, RotatesOnlyWhenTheActiveFileHasReachedMaxBytes) {
  for (const ThresholdCase& c : threshold_cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    tmp.lay_out(c.before);
    const auto written = write_log_line(tmp.path(), {c.max_files, c.max_bytes, false}, "x");
    ASSERT_TRUE(written) << platform::describe(written.error());
    EXPECT_EQ(tmp.layout(), c.after);
  }
}

TEST(WriteLogLine, MaxBytesZeroLeavesOnlyTheLatestLineActive) {
  TempDir tmp;
  for (const std::string_view line : {"first", "second", "third"}) {
    ASSERT_TRUE(write_log_line(tmp.path(), {3, 0, false}, line));
  }
  EXPECT_EQ(tmp.layout(), "third\n 1:second\n 2:first\n");
}

struct TextCase {
  std::string_view name;
  std::string_view line;
  std::string_view content;
};

constexpr TextCase text_cases[] = {
    {"empty text writes a lone line feed", "", "\n"},
    {"line feeds inside are kept", "a\nb\n", "a\nb\n\n"},
    {"carriage returns are kept", "a\r\nb", "a\r\nb\n"},
    {"UTF-8 is kept byte for byte", "h\xc3\xa9", "h\xc3\xa9\n"},
    {"a NUL byte is kept", std::string_view("a\0b", 3), std::string_view("a\0b\n", 4)},
};

TEST(WriteLogLine, WritesTheTextUnchangedAndOneLineFeed) {
  for (const TextCase& c : text_cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const auto written = write_log_line(tmp.path(), {3, 1024, false}, c.line);
    ASSERT_TRUE(written) << platform::describe(written.error());
    EXPECT_EQ(read(*written), c.content);
  }
}

// Stands in for a thread's capture: records each piece written through it, and what the log
// file held at that moment.
class RecordingBuffer final : public std::streambuf {
 public:
  explicit RecordingBuffer(std::filesystem::path file) : file_(std::move(file)) {}
  std::vector<std::string> pieces;
  std::vector<std::string> file_at_piece;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pieces.emplace_back(s, static_cast<std::size_t>(n));
    file_at_piece.push_back(read(file_));
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }

 private:
  std::filesystem::path file_;
};

TEST(WriteLogLine, MirrorCopiesTheLineInOnePieceAfterTheFile) {
  for (const bool mirror : {true, false}) {
    SCOPED_TRACE(mirror ? "mirror on" : "mirror off");
    TempDir tmp;
    RecordingBuffer capture(tmp.path() / "corvane.log");
    std::streambuf* const saved = std::cout.rdbuf(&capture);
    const auto written = write_log_line(tmp.path(), {3, 1024, mirror}, "line");
    std::cout.rdbuf(saved);
    ASSERT_TRUE(written) << platform::describe(written.error());
    EXPECT_EQ(read(*written), "line\n");
    if (mirror) {
      EXPECT_EQ(capture.pieces, std::vector<std::string>{"line\n"});
      EXPECT_EQ(capture.file_at_piece, std::vector<std::string>{"line\n"});
    } else {
      EXPECT_TRUE(capture.pieces.empty());
    }
  }
}

constexpr int windows_access_denied = 5;
constexpr int windows_already_exists = 183;

struct FailureCase {
  std::string_view name;
  void (*set_up)(const TempDir&);
  std::string_view dir;
  LogConfig config;
  FsError error;
  std::string_view after;  // layout of the temporary directory itself
};

const FailureCase failure_cases[] = {
    {"the directory path runs through a regular file",
     [](const TempDir& t) { t.lay_out("blocker:x"); },
     "blocker/logs",
     {3, 1024, false},
     {ENOTDIR, "not a directory", windows_already_exists, "already exists"},
     "blocker:x"},
    {"corvane.log is a directory",
     [](const TempDir& t) { t.make_full_directory("corvane.log"); },
     "",
     {3, never, false},
     {EISDIR, "is a directory", windows_access_denied, "permission denied"},
     "corvane.log/"},
    {"the rotation fails: the archiving stays done and nothing is written",
     [](const TempDir& t) {
       t.lay_out("A");
       t.make_full_directory("corvane.log.2");
     },
     "",
     {1, 1, false},
     {EISDIR, "is a directory", windows_access_denied, "permission denied"},
     "1:A 2/"},
};

TEST(WriteLogLine, ReturnsTheSystemErrorUnchanged) {
  for (const FailureCase& c : failure_cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    c.set_up(tmp);
    const auto written = write_log_line(tmp.path() / c.dir, c.config, "x");
    ASSERT_FALSE(written) << written->string();
    test_support::expect_fs_error(written.error(), c.error);
    EXPECT_EQ(tmp.layout(), c.after);
  }
}

}  // namespace
