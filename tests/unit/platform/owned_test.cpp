// The owner of what a system call hands out: it gives its value back once, a moved-from or
// released owner gives back nothing, and a failed call's answer is never given back. Over a
// kind that counts, and over each system's real ones.
#include "owned.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "windows/handles.hpp"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "posix/descriptors.hpp"
#endif

namespace {

struct Counted {
  using Value = int;
  static constexpr int none = -1;
  static inline std::vector<int> given_back;
  static bool holds(int value) noexcept { return value >= 0; }
  static void give_back(int value) noexcept { given_back.push_back(value); }
};
using Owned = platform::detail::Owned<Counted>;

class OwnedTest : public ::testing::Test {
 protected:
  void SetUp() override { Counted::given_back.clear(); }
};

TEST_F(OwnedTest, GivesItsValueBackOnceWhenItEnds) {
  {
    const Owned owned(7);
    EXPECT_TRUE(owned);
    EXPECT_EQ(owned.get(), 7);
    EXPECT_TRUE(Counted::given_back.empty());
  }
  EXPECT_EQ(Counted::given_back, std::vector<int>{7});
}

TEST_F(OwnedTest, AFailedAnswerAndAnEmptyOwnerGiveNothingBack) {
  {
    const Owned failed(-1);
    EXPECT_FALSE(failed);
    const Owned empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.get(), -1);
  }
  EXPECT_TRUE(Counted::given_back.empty());
}

TEST_F(OwnedTest, AMoveHandsTheValueOverAndTheMovedFromGivesNothingBack) {
  {
    Owned first(3);
    Owned second(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): what a move leaves is the contract
    EXPECT_EQ(second.get(), 3);
    Owned third;
    third = std::move(second);
    EXPECT_FALSE(second);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(third.get(), 3);
    EXPECT_TRUE(Counted::given_back.empty());
  }
  EXPECT_EQ(Counted::given_back, std::vector<int>{3});
}

TEST_F(OwnedTest, AssigningOverAnOwnerGivesItsOldValueBack) {
  Owned kept(4);
  Owned other(5);
  kept = std::move(other);
  EXPECT_EQ(Counted::given_back, std::vector<int>{4});
  auto& alias = kept;
  kept = std::move(alias);  // a move into itself keeps the value
  EXPECT_EQ(kept.get(), 5);
  kept.reset(6);
  EXPECT_EQ(Counted::given_back, (std::vector<int>{4, 5}));
  kept.reset();
  EXPECT_FALSE(kept);
  EXPECT_EQ(Counted::given_back, (std::vector<int>{4, 5, 6}));
}

TEST_F(OwnedTest, AReleasedValueIsTheCallersAndGivenBackByNoOwner) {
  int released = -1;
  {
    Owned owned(9);
    released = owned.release();
    EXPECT_FALSE(owned);
  }
  EXPECT_EQ(released, 9);
  EXPECT_TRUE(Counted::given_back.empty());
}

#ifdef _WIN32

bool is_open(HANDLE h) {
  DWORD flags = 0;
  return ::GetHandleInformation(h, &flags) != 0;
}

TEST(ObjectHandle, ClosesItsHandleOnceAndAFailedAnswerNever) {
  HANDLE raw = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    platform::windows::ObjectHandle moved_from(raw);
    const platform::windows::ObjectHandle owner(std::move(moved_from));
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));
  // INVALID_HANDLE_VALUE (a failed open's answer, and the current process) and nullptr (a
  // failed create's) hold nothing.
  EXPECT_FALSE(platform::windows::ObjectHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(platform::windows::ObjectHandle(nullptr));
  EXPECT_FALSE(platform::windows::FindHandle(INVALID_HANDLE_VALUE));
  HANDLE kept = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(kept, nullptr);
  {
    platform::windows::ObjectHandle owner(kept);
    EXPECT_EQ(owner.release(), kept);
  }
  EXPECT_TRUE(is_open(kept));
  ::CloseHandle(kept);
}

#else

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

TEST(Descriptor, EveryDescriptorFromZeroOnIsOneAndNoneIsMinusOne) {
  EXPECT_TRUE(platform::posix::DescriptorKind::holds(0));
  EXPECT_TRUE(platform::posix::DescriptorKind::holds(2));
  EXPECT_FALSE(platform::posix::DescriptorKind::holds(-1));
  // An empty owner holds what a failed open answers, never a number that could be a file's.
  EXPECT_EQ(platform::posix::Descriptor().get(), -1);
  EXPECT_FALSE(platform::posix::Descriptor(-1));
}

TEST(Descriptor, ClosesItsDescriptorOnceAndAMovedFromOneClosesNothing) {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  {
    platform::posix::Descriptor moved_from(fd);
    {
      const platform::posix::Descriptor owner(std::move(moved_from));
      EXPECT_TRUE(is_open(fd));
    }
    EXPECT_FALSE(is_open(fd));
    // Another file under the same number, which a second close of `fd` would close.
    ASSERT_EQ(::dup2(other, fd), fd);
    ::close(other);
  }
  EXPECT_TRUE(is_open(fd));
  ::close(fd);
}

TEST(Descriptor, AReleasedDescriptorStaysOpen) {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    platform::posix::Descriptor owner(fd);
    EXPECT_EQ(owner.release(), fd);
  }
  EXPECT_TRUE(is_open(fd));
  ::close(fd);
}

#endif

}  // namespace
