// Layouts as in rotate_test.cpp: "A" is the active file's content, "2:C" is corvane.log.2.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "app/logging.hpp"
#include "log_examples.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "temp_dir.hpp"

namespace {

using app::logging::LogConfig;
using app::logging::write_log_line;
using test_support::FsError;
using test_support::TempDir;
using test_support::WriteExample;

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
  EXPECT_EQ(*written, dir / test_support::active_file);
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
  EXPECT_EQ(*written, dir / test_support::active_file);
  EXPECT_EQ(read(*written), "x\n");
}

// The worked examples and edge cases; the operations they make are checked by the
// fault-injection test.
TEST(WriteLogLine, WorkedExamples) {
  for (const WriteExample& c : test_support::write_examples) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::filesystem::path below;  // the log directory, relative to the scratch one
    for (int i = 0; i < c.missing_levels; ++i) below /= "level" + std::to_string(i);
    const std::filesystem::path dir = below.empty() ? tmp.path() : tmp.path() / below;
    if (c.missing_levels == 0) tmp.lay_out(c.before);
    std::ostringstream console;
    std::streambuf* const saved = std::cout.rdbuf(console.rdbuf());
    const auto written = write_log_line(dir, c.config, c.line);
    std::cout.rdbuf(saved);
    ASSERT_TRUE(written) << platform::describe(written.error());
    EXPECT_EQ(*written, dir / test_support::active_file);
    EXPECT_EQ(tmp.layout(below), c.after);
    EXPECT_EQ(console.str(), c.config.mirror_to_console ? std::string(c.line) + "\n" : "");
  }
}

// Windows takes a path this long only in its long form, which the file services make inside;
// the path handed back is the one the caller gave.
TEST(WriteLogLine, ALogDirectoryOf400CharactersRotatesLikeAnyOther) {
  TempDir tmp;
  std::filesystem::path dir = tmp.path();
  while (dir.native().size() + 17 < 400) dir /= "deep_folder_name";
  dir /= std::string(400 - dir.native().size() - 1, 'd');
  ASSERT_EQ(dir.native().size(), 400u);
  for (const std::string_view line : {"one", "two", "three", "four"}) {
    const auto written = write_log_line(dir, {2, 4, false}, line);
    ASSERT_TRUE(written) << line << ": " << platform::describe(written.error());
    EXPECT_EQ(written->native(), (dir / test_support::active_file).native());
  }
  EXPECT_EQ(read(dir / test_support::active_file), "four\n");
  const auto archive = [&dir](std::uint64_t n) {
    return dir / app::logging::archive_name(n).view();
  };
  EXPECT_EQ(read(archive(1)), "three\n");
  EXPECT_EQ(read(archive(2)), "two\n");
  EXPECT_FALSE(platform::fs::exists(archive(3)));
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

// Stands in for a thread's capture: records each piece written through it, what the log
// file held at that moment, and how many pieces had come at each flush.
class RecordingBuffer final : public std::streambuf {
 public:
  explicit RecordingBuffer(std::filesystem::path file) : file_(std::move(file)) {}
  std::vector<std::string> pieces;
  std::vector<std::string> file_at_piece;
  std::vector<std::size_t> pieces_at_flush;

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
  int sync() override {
    pieces_at_flush.push_back(pieces.size());
    return 0;
  }

 private:
  std::filesystem::path file_;
};

// Flushed at once, so that the console copy is out before the next line, whatever stream
// takes it.
TEST(WriteLogLine, MirrorCopiesTheLineInOnePieceAfterTheFileAndFlushesIt) {
  for (const bool mirror : {true, false}) {
    SCOPED_TRACE(mirror ? "mirror on" : "mirror off");
    TempDir tmp;
    RecordingBuffer capture(tmp.path() / test_support::active_file);
    std::streambuf* const saved = std::cout.rdbuf(&capture);
    const auto written = write_log_line(tmp.path(), {3, 1024, mirror}, "line");
    std::cout.rdbuf(saved);
    ASSERT_TRUE(written) << platform::describe(written.error());
    EXPECT_EQ(read(*written), "line\n");
    if (mirror) {
      EXPECT_EQ(capture.pieces, std::vector<std::string>{"line\n"});
      EXPECT_EQ(capture.file_at_piece, std::vector<std::string>{"line\n"});
      EXPECT_EQ(capture.pieces_at_flush, std::vector<std::size_t>{1});
    } else {
      EXPECT_TRUE(capture.pieces.empty());
      EXPECT_TRUE(capture.pieces_at_flush.empty());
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
     [](const TempDir& t) { t.make_full_directory(test_support::operand_file("A")); },
     "",
     {3, never, false},
     {EISDIR, "is a directory", windows_access_denied, "permission denied"},
     "corvane.log/"},
    {"the rotation fails: the archiving stays done and nothing is written",
     [](const TempDir& t) {
       t.lay_out("A");
       t.make_full_directory(test_support::operand_file("2"));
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
