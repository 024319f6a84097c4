#include "run/notice.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#ifdef __linux__
#include <dlfcn.h>
#endif

namespace {

using platform::process::Frames;
using runner::notice::backtrace_text;
using runner::notice::check_frames;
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
  // A folder beside the root whose name only begins like the root's is outside it.
  const std::string beside = root.substr(0, root.size() - 1) + "_copy/runner/src/run/run.cpp";
  std::string whole = beside;
  std::replace(whole.begin(), whole.end(), '/', '\\');
  EXPECT_EQ(repository_path(beside), whole);
  // Neither is the root itself, nor a name with a separator where the root has none.
  ASSERT_GE(root.size(), 3U);
  std::string off_by_a_separator = root;
  off_by_a_separator[root.size() - 2] = '/';
  off_by_a_separator += "x.cpp";
  for (const std::string& outside : {root, off_by_a_separator}) {
    SCOPED_TRACE(outside);
    whole = outside;
    std::replace(whole.begin(), whole.end(), '/', '\\');
    EXPECT_EQ(repository_path(outside), whole);
  }
  // This very file, as the compiler named it.
  EXPECT_EQ(repository_path(std::source_location::current().file_name()),
            "tests\\unit\\runner\\notice_test.cpp");
}

// The worker's stack is taken in the frame that then calls the body: below the body, the
// failure's stack holds that frame (at another address) and then the frames of both.
TEST(CheckFrames, LeaveOutTheRunnersFramesBelowTheBodyAndKeepAllWithoutFramesInCommon) {
  struct Case {
    std::string_view what;
    Frames failure;
    Frames worker;
    Frames kept;
  };
  const Case cases[] = {
      {"thrown in the body", {0xb0, 0xa1, 0xc1, 0xc2}, {0xa0, 0xc1, 0xc2}, {0xb0}},
      // Even where it matches, the worker's first frame is its own, not one of both.
      {"body called at the stack's frame", {0xb0, 0xa0, 0xc1, 0xc2}, {0xa0, 0xc1, 0xc2}, {0xb0}},
      {"thrown deeper", {0xd0, 0xb0, 0xa1, 0xc1, 0xc2}, {0xa0, 0xc1, 0xc2}, {0xd0, 0xb0}},
      {"made on another thread", {0xe0, 0xe1, 0xe2}, {0xa0, 0xc1, 0xc2}, {0xe0, 0xe1, 0xe2}},
      {"no worker stack taken", {0xb0, 0xa1, 0xc1}, {}, {0xb0, 0xa1, 0xc1}},
      {"every frame the runner's", {0xc1, 0xc2}, {0xa0, 0xa1, 0xc1, 0xc2}, {0xc1, 0xc2}},
      {"no failure stack", {}, {0xa0, 0xc1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check_frames(c.failure, c.worker), c.kept);
  }
}

#ifdef __linux__
// Where no symbol names the code, a frame is its module's file name and the offset in it; where
// no module holds it either, the address alone.
TEST(BacktraceText, AFrameInNoFunctionIsItsModuleAndOffset) {
  // The C library's headers: in a module without line tables, in no function. (The program's
  // own would do but for its line tables, which put code the linker dropped at offset 0.)
  Dl_info library{};
  ASSERT_NE(::dladdr(stdout, &library), 0);
  ASSERT_NE(library.dli_fname, nullptr);
  const auto base = reinterpret_cast<std::uintptr_t>(library.dli_fbase);
  const std::string name = std::filesystem::path(library.dli_fname).filename().string();
  EXPECT_EQ(backtrace_text({0x10, base + 0x41}), "  0: 0x10\n  1: " + name + "+0x41\n");
}
#endif

}  // namespace
