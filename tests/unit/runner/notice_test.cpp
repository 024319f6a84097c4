#include "run/notice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using runner::notice::repository_path;
using runner::notice::repository_prefix;

TEST(RepositoryPath, IsTheCompilersFileNameLessTheRootWithBackslashes) {
  const std::string root(repository_prefix());
  // This build names its files by absolute paths, and the root ends where the repository
  // begins.
  ASSERT_FALSE(root.empty());
  EXPECT_TRUE(root.back() == '/' || root.back() == '\\') << root;
  const auto swapped = [](std::string path) {
    for (char& c : path) c = c == '/' ? '\\' : c == '\\' ? '/' : c;
    return path;
  };
  struct Case {
    std::string file_name;
    std::string_view shown;
  };
  const Case cases[] = {
      {root + "crates/app/tests/logging_tests.cpp", "crates\\app\\tests\\logging_tests.cpp"},
      {root + "crates\\app\\tests\\logging_tests.cpp", "crates\\app\\tests\\logging_tests.cpp"},
      {root + "runner/src/options/env.cpp", "runner\\src\\options\\env.cpp"},
      // A line table may name the root with the other separator.
      {swapped(root) + "runner/src/options/env.cpp", "runner\\src\\options\\env.cpp"},
      // Wine shows a Linux build tree on a drive of its own.
      {(root.front() == '/' ? "Z:" + root : root) + "runner/src/run/run.cpp",
       "runner\\src\\run\\run.cpp"},
      // Outside the repository the whole name stays, in the report's separators.
      {"/elsewhere/logging_tests.cpp", "\\elsewhere\\logging_tests.cpp"},
      {"logging_tests.cpp", "logging_tests.cpp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    EXPECT_EQ(repository_path(c.file_name), c.shown);
  }
  // This very file, as the compiler named it.
  EXPECT_EQ(repository_path(std::source_location::current().file_name()),
            "tests\\unit\\runner\\notice_test.cpp");
}

}  // namespace
