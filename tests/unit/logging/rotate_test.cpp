// "A" is the active file's content, "2:C" is corvane.log.2 holding "C", "3/" a directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

#include "app/logging.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "temp_dir.hpp"

namespace {

using app::logging::rotate_logs;
using test_support::FsError;
using test_support::TempDir;

struct RotateCase {
  std::uint64_t max_files;
  std::string_view before;
  std::string_view after;
};

void expect_rotation(const RotateCase& c) {
  SCOPED_TRACE(testing::Message() << "max_files " << c.max_files << ": " << c.before);
  TempDir dir;
  dir.lay_out(c.before);
  const auto rotated = rotate_logs(dir.path(), c.max_files);
  ASSERT_TRUE(rotated) << platform::describe(rotated.error());
  EXPECT_EQ(dir.layout(), c.after);
}

constexpr RotateCase worked_examples[] = {
    {3, "A 1:B 2:C 3:D", "1:A 2:B 3:C"},
    {3, "A 1:B 3:D", "1:A 2:B 3:D"},
    {3, "A 2:C 3:D", "1:A 3:C"},
    {3, "1:B", "2:B"},
    {2, "A 1:B 2:C 3:E", "1:A 2:B"},
    {1, "A 1:B 2:C", "1:A"},
    {0, "A 1:B 2:C", "2:C"},
};

TEST(RotateLogs, WorkedExamples) {
  for (const RotateCase& c : worked_examples) expect_rotation(c);
}

constexpr RotateCase edge_layouts[] = {
    {0, "1:B", ""},
    {1, "1:B 2:C", "1:B"},
    {2, "A 2:C", "1:A 2:C"},
    {3, "4:X", ""},
    {3, "A 5:X 6:Y", "1:A 5:X 6:Y"},
    {3, "", ""},
    {3, "A corvane.log.01:X corvane.log.old:Y corvane.log.2x:Z",
     "1:A corvane.log.01:X corvane.log.2x:Z corvane.log.old:Y"},
    {10, "A 1:a 2:b 3:c 4:d 5:e 6:f 7:g 8:h 9:i 10:j 11:k",
     "1:A 2:a 3:b 4:c 5:d 6:e 7:f 8:g 9:h 10:i"},
    {10, "A 9:i 10:j", "1:A 10:i"},
};

TEST(RotateLogs, EdgeLayouts) {
  for (const RotateCase& c : edge_layouts) expect_rotation(c);
}

TEST(RotateLogs, MissingDirectoryIsSuccessAndStaysMissing) {
  TempDir dir;
  const auto missing = dir.path() / "absent" / "deeper";
  const auto rotated = rotate_logs(missing, 3);
  ASSERT_TRUE(rotated) << platform::describe(rotated.error());
  EXPECT_FALSE(platform::fs::exists(dir.path() / "absent"));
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
  std::string_view blocked;
  std::string_view after;
  FsError error;
};

constexpr int windows_access_denied = 5;
constexpr FsError file_op_on_directory{EISDIR, "is a directory", windows_access_denied,
                                       "permission denied"};

constexpr BlockedCase blocked_cases[] = {
    // The oldest archive cannot be deleted: nothing has moved yet.
    {3, "A 1:B 2:C", "corvane.log.3", "A 1:B 2:C 3/", file_op_on_directory},
    // The active file cannot take archive 1's place: the trim after it is not reached.
    {1, "A 2:C", "corvane.log.1", "A 1/ 2:C", file_op_on_directory},
    // The overflow cannot be trimmed: the shift and the archiving stay done.
    {2, "A 1:B", "corvane.log.3", "1:A 2:B 3/", file_op_on_directory},
};

TEST(RotateLogs, StopsAtTheFirstFailureWithEarlierStepsDone) {
  for (const BlockedCase& c : blocked_cases) {
    SCOPED_TRACE(testing::Message()
                 << "max_files " << c.max_files << ": " << c.before << " " << c.blocked << "/");
    TempDir dir;
    dir.lay_out(c.before);
    dir.make_full_directory(c.blocked);
    const auto rotated = rotate_logs(dir.path(), c.max_files);
    ASSERT_FALSE(rotated);
    test_support::expect_fs_error(rotated.error(), c.error);
    EXPECT_EQ(dir.layout(), c.after);
  }
}

}  // namespace
