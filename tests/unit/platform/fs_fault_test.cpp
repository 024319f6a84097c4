// The file services against the fault hook: failures no real file system here gives on
// demand, such as the close of a file that was written whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/fs_faults.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = platform::fs;
namespace faults = platform::fs::faults;
using faults::Call;
using faults::Op;

const std::error_code io_error(EIO, std::system_category());

// A close that fails after every byte was written is the error write_file reports; the write
// itself went through, and the hook saw the two operations in order.
TEST(WriteFileFaults, AFailedCloseIsReported) {
  test_support::TempDir tmp;
  faults::arm(1, io_error);
  const auto written = fs::write_file(tmp.path() / "f", "abc");
  const std::vector<Call> calls = faults::disarm();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), io_error) << platform::describe(written.error());
  EXPECT_EQ(calls, (std::vector<Call>{{Op::write_file, "f"}, {Op::close, "f"}}));
  EXPECT_EQ(tmp.layout(), "f:abc");
}

TEST(WriteFileFaults, AllWellIsSuccessAndAFailureAtTheStartTouchesNothing) {
  test_support::TempDir tmp;
  faults::arm(2, io_error);
  const auto written = fs::write_file(tmp.path() / "f", "abc");
  EXPECT_EQ(faults::disarm().size(), 2U);
  ASSERT_TRUE(written) << platform::describe(written.error());
  faults::arm(0, io_error);
  const auto refused = fs::write_file(tmp.path() / "g", "def");
  static_cast<void>(faults::disarm());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), io_error);
  EXPECT_EQ(tmp.layout(), "f:abc");
}

#ifdef __linux__
// When the write fails as well, its error is the first and the one reported.
TEST(WriteFileFaults, AFailedWriteComesBeforeAFailedClose) {
  faults::arm(1, io_error);
  const auto written = fs::write_file("/dev/full", "abc");
  static_cast<void>(faults::disarm());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::error_code(ENOSPC, std::system_category()))
      << platform::describe(written.error());
}
#endif

}  // namespace
