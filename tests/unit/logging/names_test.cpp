// The file set's names as users find them in a log directory, and the buffer that forms them
// inside one: the one test that spells the names, which everything else takes from the logger.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string_view>
#include <vector>

#include "logging/names.hpp"

namespace {

using app::logging::active_name;
using app::logging::archive_name;
using app::logging::LogNames;

TEST(LogFileNames, AreSpelledAsUsersSeeThem) {
  EXPECT_EQ(active_name, "corvane.log");
  EXPECT_EQ(app::logging::archive_prefix, "corvane.log.");
  struct Case {
    std::uint64_t n;
    std::string_view name;
  };
  constexpr Case cases[] = {
      {1, "corvane.log.1"},
      {2, "corvane.log.2"},
      {9, "corvane.log.9"},
      {10, "corvane.log.10"},
      {100, "corvane.log.100"},
      {1000, "corvane.log.1000"},
      {std::numeric_limits<std::uint64_t>::max(), "corvane.log.18446744073709551615"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(archive_name(c.n).view(), c.name);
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
    EXPECT_EQ(names.active().c_str(), (dir / active_name).native());
    for (const std::uint64_t n : sequence) {
      SCOPED_TRACE(n);
      if (n == 0) {
        EXPECT_EQ(names.active().c_str(), (dir / active_name).native());
      } else {
        EXPECT_EQ(names.archive(n).c_str(), (dir / archive_name(n).view()).native());
      }
    }
  }
}

}  // namespace
