// The file set's names as users find them in a log directory, and the buffer that forms them
// inside one: the one test that spells the names, which everything else takes from the logger.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/names.hpp"

namespace {

using app::logging::active_name;
using app::logging::archive_lookalike;
using app::logging::archive_name;
using app::logging::archive_number;
using app::logging::archive_number_text;
using app::logging::LogNames;

constexpr std::uint64_t max_number = std::numeric_limits<std::uint64_t>::max();

struct NamedArchive {
  std::uint64_t n;
  std::string_view name;
};

constexpr NamedArchive archives[] = {
    {1, "corvane.log.1"},
    {2, "corvane.log.2"},
    {9, "corvane.log.9"},
    {10, "corvane.log.10"},
    {100, "corvane.log.100"},
    {1000, "corvane.log.1000"},
    {max_number - 1, "corvane.log.18446744073709551614"},
    {max_number, "corvane.log.18446744073709551615"},
};

TEST(LogFileNames, AreSpelledAsUsersSeeThem) {
  EXPECT_EQ(active_name, "corvane.log");
  for (const NamedArchive& c : archives) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(archive_name(c.n).view(), c.name);
  }
}

TEST(LogFileNames, AnArchiveNameReadsBackAsItsNumber) {
  for (const NamedArchive& c : archives) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(archive_number(c.name), c.n);
  }
}

// Names one slip away from an archive's: none is one, so the logger leaves each alone.
TEST(LogFileNames, ANearMissIsNoArchive) {
  const struct {
    std::string_view name;
    std::string_view why;
  } near_misses[] = {
      {"corvane.log.0", "archives are numbered from 1"},
      {"corvane.log.01", "a leading zero"},
      {"corvane.log.00", "zeros only"},
      {"corvane.log.+1", "a plus sign"},
      {"corvane.log.-1", "a minus sign"},
      {"corvane.log. 1", "a blank before"},
      {"corvane.log.1 ", "a blank after"},
      {"corvane.log.1x", "a letter after"},
      {"corvane.log.x1", "a letter before"},
      {"corvane.log.0x1", "hexadecimal"},
      {"corvane.log.1e3", "an exponent"},
      {"corvane.log.1.1", "a second number"},
      {"corvane.log.18446744073709551616", "one past the largest 64-bit number"},
      {"corvane.log.99999999999999999999", "20 digits past 64 bits"},
      {"corvane.log.184467440737095516150", "21 digits"},
      {"corvane.log.", "no digits"},
      {"corvane.log", "the active file"},
      {"corvane.log1", "no dot"},
      {"corvane.log..1", "two dots"},
      {"Corvane.log.1", "another case"},
      {"xcorvane.log.1", "a character before the name"},
      {"corvane.log.1/", "a separator after"},
      {std::string_view("corvane.log.1\0", 14), "a NUL after"},
      {"corvane.log.\xef\xbc\x91", "a fullwidth digit one"},
      {"", "nothing"},
  };
  for (const auto& c : near_misses) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(archive_number(c.name), std::nullopt);
  }
}

// The shape around the number, for names that only look like an archive's.
TEST(LogFileNames, ALookalikeHasTheArchiveShapeAroundAnyText) {
  EXPECT_EQ(archive_lookalike("01"), "corvane.log.01");
  EXPECT_EQ(archive_lookalike(""), "corvane.log.");
  EXPECT_EQ(archive_lookalike("1"), archive_name(1).view());
  for (const std::string_view text :
       {"", "0", "01", "old", "2x", "-1", "1 1", "18446744073709551616"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(archive_number_text(archive_lookalike(text)), text);
    EXPECT_EQ(archive_number(archive_lookalike(text)), std::nullopt);
  }
  for (const std::string_view name : {"corvane.log", "corvane.log1", "xcorvane.log.1", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(archive_number_text(name), std::nullopt);
  }
}

// Directories of every shape the append rule of operator/ tells apart.
std::vector<std::filesystem::path> directories() {
  std::vector<std::filesystem::path> dirs = {
      "", "logs", "logs/", "a/b/c", "a//", "/", "//", "/abs/dir", ".", "..", "a/./b/",
  };
#ifdef _WIN32
  for (const char* d :
       {"C:", "C:\\", "C:logs", "C:\\logs\\", "\\\\server\\share", "\\\\?\\C:\\x"}) {
    dirs.emplace_back(d);
  }
#endif
  return dirs;
}

TEST(LogNames, JoinTheDirectoryAsOperatorSlashDoes) {
  for (const auto& dir : directories()) {
    SCOPED_TRACE(dir.string());
    EXPECT_EQ(app::logging::joined_text(dir, active_name, 0), (dir / active_name).native());
    EXPECT_EQ(app::logging::joined_text(dir, active_name, 21), (dir / active_name).native());
  }
}

TEST(LogNames, EachNameReplacesTheOneBefore) {
  // Longer names after shorter ones and back, and the active name after an archive's.
  constexpr std::uint64_t sequence[] = {9, 10, 1, std::numeric_limits<std::uint64_t>::max(), 0, 3};
  for (const auto& dir : directories()) {
    SCOPED_TRACE(dir.string());
    LogNames names(dir);
    // One buffer, made big enough for the longest name at the start, which no name moves.
    const auto* const buffer = names.active().c_str();
    EXPECT_EQ(buffer, (dir / active_name).native());
    for (const std::uint64_t n : sequence) {
      SCOPED_TRACE(n);
      if (n == 0) {
        EXPECT_EQ(names.active().c_str(), (dir / active_name).native());
      } else {
        EXPECT_EQ(names.archive(n).c_str(), (dir / archive_name(n).view()).native());
      }
      EXPECT_EQ(static_cast<const void*>(names.active().c_str()), static_cast<const void*>(buffer));
    }
  }
}

}  // namespace
