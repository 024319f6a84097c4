// The logger on Windows while other programs hold its files: a viewer that shares reading and
// writing but not deletion with the active file, one that shares everything with the oldest
// archive, and (under Wine) an archive that is a Unix symbolic link to a file outside.
// Layouts as in rotate_test.cpp: "A" is the active file's content, "2:C" is corvane.log.2.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/logging.hpp"
#include "log_notation.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "temp_dir.hpp"
#include "windows_system.hpp"
#include "wine_links.hpp"

namespace {

using app::logging::LogConfig;
using app::logging::write_log_line;
using test_support::TempDir;

// Every write rotates: each line is longer than max_bytes.
constexpr LogConfig rotating{3, 5, false};

using test_support::Viewer;

std::filesystem::path named(const TempDir& tmp, std::string_view name) {
  return tmp.path() / std::string(name);
}

std::filesystem::path archive_in(const TempDir& tmp, int n) {
  return named(tmp, app::logging::archive_name(static_cast<std::uint64_t>(n)).view());
}

// A .NET FileStream with FileShare.ReadWrite holds a file so, as many log viewers do: the
// system refuses it every open for deletion, and so every rename.
TEST(WindowsRotation, AViewerWithoutDeleteSharingOnTheActiveFileCostsNoArchive) {
  TempDir tmp;
  tmp.lay_out("line8 1:line4 2:line3 3:line2");
  Viewer viewer(named(tmp, test_support::active_file), FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(viewer.ok());
  for (const char* line : {"line9", "line10", "line11"}) {
    SCOPED_TRACE(line);
    const auto written = write_log_line(tmp.path(), rotating, line);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::error_code(ERROR_SHARING_VIOLATION, std::system_category()))
        << platform::describe(written.error());
    EXPECT_EQ(tmp.layout(), "line8 1:line4 2:line3 3:line2");
  }
  viewer.close();
  const auto written = write_log_line(tmp.path(), rotating, "line12");
  ASSERT_TRUE(written) << platform::describe(written.error());
  EXPECT_EQ(tmp.layout(), "line12\n 1:line8 2:line4 3:line3");
}

// Where the system lacks POSIX semantics (Wine 8, FAT, network shares) a deleted file that a
// viewer holds keeps its name until the viewer lets go; the rename onto it must not fail.
TEST(WindowsRotation, AViewerOfTheOldestArchiveStopsNoWrite) {
  TempDir tmp;
  tmp.lay_out("line8 1:line4 2:line3 3:line2");
  Viewer viewer(archive_in(tmp, 3), test_support::share_all);
  ASSERT_TRUE(viewer.ok());
  const std::vector<std::pair<const char*, const char*>> writes = {
      {"line9", "line9\n 1:line8 2:line4 3:line3"},
      {"line10", "line10\n 1:line9\n 2:line8 3:line4"},
      {"line11", "line11\n 1:line10\n 2:line9\n 3:line8"},
  };
  for (const auto& [line, after] : writes) {
    SCOPED_TRACE(line);
    const auto written = write_log_line(tmp.path(), rotating, line);
    ASSERT_TRUE(written) << platform::describe(written.error());
    // The file the viewer holds may stay under a name of its own until it lets go.
    std::string layout = tmp.layout();
    // The notation writes a name that only looks like an archive's as ~ and its number's text.
    constexpr std::string_view aside_mark = " ~3.deleted-";
    if (const auto aside = layout.find(aside_mark); aside != std::string::npos) {
      EXPECT_TRUE(test_support::under_wine()) << layout;
      const std::string digits = layout.substr(aside + aside_mark.size(), 16);
      EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << layout;
      EXPECT_EQ(layout.substr(aside), std::string(aside_mark) + digits + ":line2");
      layout.resize(aside);
    }
    EXPECT_EQ(layout, after);
  }
  viewer.close();
  EXPECT_EQ(tmp.layout(), "line11\n 1:line10\n 2:line9\n 3:line8");
}

struct LinkCase {
  const char* what;
  const char* link;  // the name made a Unix symbolic link to the file outside
  std::uint64_t max_files;
  const char* after;  // the log folder after the failed write
};

// A rotation deletes the overflow archive and renames the others and the active file; a Unix
// symbolic link at any of those names must go without what it leads to, or not at all: a
// rename through it would move the file outside into the log folder.
TEST(WindowsRotation, AnArchiveThatLeadsOutsideIsNeverDeletedOrMovedThrough) {
  if (!test_support::under_wine()) GTEST_SKIP() << "Unix symbolic links exist under Wine only";
  constexpr LinkCase cases[] = {
      {"the overflow archive (max_files 1)", "corvane.log.2", 1, "1:line8 2:p"},
      {"an archive to be moved up", "corvane.log.1", 2, "line8 1:p"},
      {"the active file", "corvane.log", 2, "p"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    tmp.lay_out("precious:p", "outside");
    tmp.lay_out(std::string_view(c.link) == test_support::active_file ? "" : "line8", "logs");
    const std::filesystem::path logs = tmp.path() / "logs";
    ASSERT_TRUE(
        test_support::make_unix_symlink(tmp.path() / "outside" / "precious", logs / c.link));
    const auto written = write_log_line(logs, {c.max_files, 1, false}, "line9");
    ASSERT_FALSE(written);
    // 681: the system cannot take the link's name without its target.
    EXPECT_EQ(written.error(), std::error_code(681, std::system_category()))
        << platform::describe(written.error());
    EXPECT_EQ(tmp.layout("outside"), "precious:p");
    EXPECT_EQ(tmp.layout("logs"), c.after);
  }
}

}  // namespace
