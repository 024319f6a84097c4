// "A" is the active file's content, "2:C" is corvane.log.2 holding "C", "3/" a directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "app/logging.hpp"
#include "log_examples.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "temp_dir.hpp"

namespace {

using app::logging::rotate_logs;
using test_support::FsError;
using test_support::RotateExample;
using test_support::TempDir;

// The worked examples and edge cases; the operations they make are checked by the
// fault-injection test.
TEST(RotateLogs, WorkedExamples) {
  for (const RotateExample& c : test_support::rotate_examples) {
    SCOPED_TRACE(testing::Message() << "max_files " << c.max_files << ": " << c.before
                                    << (c.missing_levels > 0 ? " (no directory)" : ""));
    TempDir tmp;
    std::filesystem::path dir = tmp.path();
    for (int i = 0; i < c.missing_levels; ++i) dir /= "absent" + std::to_string(i);
    if (c.missing_levels == 0) tmp.lay_out(c.before);
    const auto rotated = rotate_logs(dir, c.max_files);
    ASSERT_TRUE(rotated) << platform::describe(rotated.error());
    // A missing directory stays missing, its ancestors too, so then nothing appears at all.
    EXPECT_EQ(tmp.layout(), c.after);
  }
}

TEST(RotateLogs, LargestMaxFilesIsRefusedWithoutTouchingFiles) {
  TempDir dir;
  dir.lay_out("A 1:B 2:C");
  const auto rotated = rotate_logs(dir.path(), std::numeric_limits<std::uint64_t>::max());
  ASSERT_FALSE(rotated);
  EXPECT_EQ(rotated.error(), std::make_error_code(std::errc::value_too_large));
  EXPECT_EQ(dir.layout(), "A 1:B 2:C");
}

// A non-empty directory where a file must be deleted or replaced cannot be removed as a
// file, on any platform and for any user.
struct BlockedCase {
  std::uint64_t max_files;
  std::string_view before;
  std::string_view blocked;  // an operand of the operations notation
  std::string_view after;
  FsError error;
};

constexpr int windows_access_denied = 5;
constexpr FsError file_op_on_directory{EISDIR, "is a directory", windows_access_denied,
                                       "permission denied"};

constexpr BlockedCase blocked_cases[] = {
    // The oldest archive cannot be deleted: nothing has moved yet.
    {3, "A 1:B 2:C", "3", "A 1:B 2:C 3/", file_op_on_directory},
    // The active file cannot take archive 1's place: the trim after it is not reached.
    {1, "A 2:C", "1", "A 1/ 2:C", file_op_on_directory},
    // The overflow cannot be trimmed: the shift and the archiving stay done.
    {2, "A 1:B", "3", "1:A 2:B 3/", file_op_on_directory},
};

TEST(RotateLogs, StopsAtTheFirstFailureWithEarlierStepsDone) {
  for (const BlockedCase& c : blocked_cases) {
    SCOPED_TRACE(testing::Message()
                 << "max_files " << c.max_files << ": " << c.before << " " << c.blocked << "/");
    TempDir dir;
    dir.lay_out(c.before);
    dir.make_full_directory(test_support::operand_file(c.blocked));
    const auto rotated = rotate_logs(dir.path(), c.max_files);
    ASSERT_FALSE(rotated);
    test_support::expect_fs_error(rotated.error(), c.error);
    EXPECT_EQ(dir.layout(), c.after);
  }
}

}  // namespace
