// The file services in a process started with its standard input closed: descriptor 0 is then
// the lowest free one, and the next file or directory opened is given it like any other.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = platform::fs;
using test_support::TempDir;

// Closes standard input for one test, and opens it again as it was.
class StandardInputClosed {
 public:
  StandardInputClosed() : saved_(::fcntl(0, F_DUPFD_CLOEXEC, 3)) {
    if (saved_ >= 0) ::close(0);
  }
  StandardInputClosed(const StandardInputClosed&) = delete;
  StandardInputClosed& operator=(const StandardInputClosed&) = delete;
  ~StandardInputClosed() {
    if (saved_ < 0) return;
    ::dup2(saved_, 0);
    ::close(saved_);
  }

 private:
  int saved_;
};

bool descriptor_0_open() {
  return ::fcntl(0, F_GETFD) != -1;
}

// Deeper than the directories a removal keeps open, so that a directory set aside on the way
// down is taken up again, through a descriptor that may be 0, on the way back.
TEST(StandardInputClosed, ATreeDeeperThanARemovalKeepsOpenIsRemoved) {
  TempDir tmp;
  std::filesystem::path at = "top";
  for (int level = 0; level < 100; ++level) {
    tmp.lay_out("f:" + std::to_string(level), at);
    at /= "d";
  }
  tmp.lay_out("keep:k");
  fs::Status removed;
  {
    const StandardInputClosed closed;
    removed = fs::remove_tree(tmp.path() / "top");
  }
  ASSERT_TRUE(removed) << platform::describe(removed.error());
  EXPECT_EQ(tmp.layout(), "keep:k");
}

// A file given descriptor 0 is closed like any other: when it is destroyed, whether it was
// moved first, and when a file is moved onto it.
TEST(StandardInputClosed, AnAppendFileOnDescriptor0IsClosedLikeAnyOther) {
  TempDir tmp;
  const StandardInputClosed closed;
  for (const int moves : {0, 1}) {
    SCOPED_TRACE(moves);
    {
      auto file = fs::open_append(tmp.path() / "f");
      ASSERT_TRUE(file) << platform::describe(file.error());
      ASSERT_EQ(file->native_handle(), 0);
      ASSERT_TRUE(file->write_all("a"));
      if (moves == 1) {
        fs::AppendFile moved = std::move(*file);
        ASSERT_TRUE(moved.write_all("b"));
      }
    }
    EXPECT_FALSE(descriptor_0_open());
  }
  {
    auto file = fs::open_append(tmp.path() / "f");
    ASSERT_TRUE(file && file->native_handle() == 0);
    auto other = fs::open_append(tmp.path() / "g");
    ASSERT_TRUE(other) << platform::describe(other.error());
    *file = std::move(*other);
    EXPECT_FALSE(descriptor_0_open());
  }
  EXPECT_EQ(tmp.layout(), "f:aab g:");
}

// A hold may be given descriptor 0 too, and holds the directory all the same.
TEST(StandardInputClosed, ADirectoryIsHeldOnDescriptor0) {
  TempDir tmp;
  tmp.lay_out("f:x", "held");
  const StandardInputClosed closed;
  const auto held = fs::hold_until_exit(tmp.path() / "held", std::chrono::milliseconds(0));
  ASSERT_TRUE(held) << platform::describe(held.error());
  EXPECT_EQ(*held, fs::Hold::taken);
  EXPECT_TRUE(descriptor_0_open());
  const auto again = fs::hold_until_exit(tmp.path() / "held", std::chrono::milliseconds(0));
  ASSERT_TRUE(again) << platform::describe(again.error());
  EXPECT_EQ(*again, fs::Hold::busy);
}

}  // namespace
