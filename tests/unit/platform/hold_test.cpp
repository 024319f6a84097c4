// Holding a directory against other processes: the advisory lock on POSIX, the named mutex on
// Windows. A second hold in one process stands for another process: on POSIX it is another
// open description of the directory, on Windows another thread that waits for the mutex.
#include <gtest/gtest.h>

#include <chrono>
#include <cwctype>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>

#include "hold_name.hpp"
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace {

namespace fs = platform::fs;
using std::chrono::milliseconds;
using test_support::TempDir;

// Lays out a directory "held" in `tmp` and holds it; gives its path.
std::filesystem::path held_directory(const TempDir& tmp) {
  tmp.lay_out("f:x", "held");
  const auto dir = tmp.path() / "held";
  const auto first = fs::hold_until_exit(dir, milliseconds(0));
  EXPECT_TRUE(first && *first == fs::Hold::taken)
      << (first ? "found busy" : platform::describe(first.error()));
  return dir;
}

TEST(HoldUntilExit, ASecondHolderWaitsItsPatienceAndFindsTheDirectoryBusy) {
  TempDir tmp;
  const auto dir = held_directory(tmp);
  const auto start = std::chrono::steady_clock::now();
  const auto second = fs::hold_until_exit(dir, milliseconds(300));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(second) << platform::describe(second.error());
  EXPECT_EQ(*second, fs::Hold::busy);
  // It waited rather than giving up at once (timers may end a little early).
  EXPECT_GE(waited, milliseconds(150));
  // Holding adds nothing to the directory.
  EXPECT_EQ(tmp.layout("held"), "f:x");
  // Another directory is held apart.
  tmp.lay_out("g:y", "other");
  const auto other = fs::hold_until_exit(tmp.path() / "other", milliseconds(0));
  ASSERT_TRUE(other) << platform::describe(other.error());
  EXPECT_EQ(*other, fs::Hold::taken);
}

// Written with a separator at its end, or (where names ignore case) in other letters, it is
// still the one directory.
TEST(HoldUntilExit, EveryNameOfAHeldDirectoryFindsItBusy) {
  TempDir tmp;
  const auto dir = held_directory(tmp);
  std::vector<std::filesystem::path> names = {dir / "", tmp.path() / "held" / ".." / "held"};
#ifdef _WIN32
  std::wstring upper = dir.native();
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  names.emplace_back(upper);
  names.push_back(dir.native() + L"\\\\");
#endif
  for (const auto& name : names) {
    SCOPED_TRACE(name.string());
    const auto again = fs::hold_until_exit(name, milliseconds(0));
    ASSERT_TRUE(again) << platform::describe(again.error());
    EXPECT_EQ(*again, fs::Hold::busy);
  }
}

// An empty name holds nothing: it is an error with its own code, never one of success.
TEST(HoldUntilExit, AnEmptyNameIsTheSystemsError) {
#ifdef _WIN32
  // An error that an earlier call left on the thread is not this one's.
  ::SetLastError(ERROR_ACCESS_DENIED);
#endif
  const auto held = fs::hold_until_exit("", milliseconds(0));
  ASSERT_FALSE(held) << (*held == fs::Hold::taken ? "taken" : "busy");
  // POSIX opens the directory; Windows only names it, and cannot make a full name of nothing.
#ifdef _WIN32
  EXPECT_EQ(platform::error_kind(held.error()), "invalid input")
      << platform::describe(held.error());
#else
  EXPECT_EQ(platform::error_kind(held.error()), "not found") << platform::describe(held.error());
#endif
}

#ifdef _WIN32
// Every build names a directory's mutex alike, so that runs of two builds (two branches in two
// jobs) still keep each other out; a drive's root keeps its separator.
TEST(HoldUntilExit, TheMutexNameIsTheSameInEveryBuild) {
  const auto held = platform::os::hold_name(L"c:/corvane/held/");
  ASSERT_TRUE(held) << platform::describe(held.error());
  EXPECT_TRUE(*held == L"Local\\corvane_hold_358e09abc259d0d7");
  const auto root = platform::os::hold_name(L"C:\\");
  ASSERT_TRUE(root) << platform::describe(root.error());
  EXPECT_TRUE(*root == L"Local\\corvane_hold_0ca03d19ab36a96c");
}

// An object of another kind under the hold's name (another program's) is the system's error at
// once, not a wait without end.
TEST(HoldUntilExit, ANameTakenByAnotherKindOfObjectIsTheSystemsError) {
  TempDir tmp;
  tmp.lay_out("f:x", "held");
  const auto dir = tmp.path() / "held";
  const auto name = platform::os::hold_name(dir);
  ASSERT_TRUE(name) << platform::describe(name.error());
  const HANDLE other = ::CreateEventW(nullptr, TRUE, FALSE, name->c_str());
  ASSERT_NE(other, nullptr);
  const auto held = fs::hold_until_exit(dir, milliseconds(0));
  ::CloseHandle(other);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().value(), ERROR_INVALID_HANDLE) << platform::describe(held.error());
}
#else
TEST(HoldUntilExit, ALinkInThePlaceOfTheDirectoryFails) {
  TempDir tmp;
  tmp.lay_out("f:x", "real");
  std::filesystem::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  const auto held = fs::hold_until_exit(tmp.path() / "link", milliseconds(0));
  ASSERT_FALSE(held);
  // Linux says the link is no directory; other systems may say it is a link.
  const int code = held.error().value();
  EXPECT_TRUE(code == ENOTDIR || code == ELOOP) << platform::describe(held.error());
}

// The lowest descriptor number free now.
int lowest_free_descriptor() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  return fd;
}

// A hold found busy keeps nothing open: only a hold taken keeps its descriptor.
TEST(HoldUntilExit, ABusyAnswerKeepsNoDescriptorOpen) {
  TempDir tmp;
  const auto dir = held_directory(tmp);
  const int free_before = lowest_free_descriptor();
  for (const int patience : {0, 30}) {
    const auto busy = fs::hold_until_exit(dir, milliseconds(patience));
    ASSERT_TRUE(busy && *busy == fs::Hold::busy);
    EXPECT_EQ(lowest_free_descriptor(), free_before) << patience;
  }
}

// Another process holds the directory for a while and then ends: the hold is let go with it,
// and the waiting one takes it.
TEST(HoldUntilExit, AHoldEndsWithItsProcessAndTheWaitingOneTakesIt) {
  TempDir tmp;
  tmp.lay_out("f:x", "held");
  const auto dir = tmp.path() / "held";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    const auto held = fs::hold_until_exit(dir, milliseconds(0));
    const char answer = held && *held == fs::Hold::taken ? 'y' : 'n';
    static_cast<void>(::write(ready[1], &answer, 1));
    ::usleep(400 * 1000);
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(answer, 'y');
  const auto meanwhile = fs::hold_until_exit(dir, milliseconds(0));
  ASSERT_TRUE(meanwhile) << platform::describe(meanwhile.error());
  EXPECT_EQ(*meanwhile, fs::Hold::busy);
  const auto held = fs::hold_until_exit(dir, milliseconds(60000));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(held) << platform::describe(held.error());
  EXPECT_EQ(*held, fs::Hold::taken);
}
#endif

}  // namespace
