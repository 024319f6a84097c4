// Holding a directory against other processes: the advisory lock on POSIX, the named object on
// Windows. A second hold in one process stands for another process: on POSIX it is another
// open description of the directory, on Windows another handle to the object this process
// created.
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
#include "windows/wide.hpp"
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

// Written with a separator at its end, or (where names ignore case) in other letters, or (on
// Windows) in the long form or by its 8.3 short name, it is still the one directory.
TEST(HoldUntilExit, EveryNameOfAHeldDirectoryFindsItBusy) {
  TempDir tmp;
  tmp.lay_out("f:x", "a folder with a long name");
  const auto dir = tmp.path() / "a folder with a long name";
  const auto first = fs::hold_until_exit(dir, milliseconds(0));
  ASSERT_TRUE(first && *first == fs::Hold::taken)
      << (first ? "found busy" : platform::describe(first.error()));
  std::vector<std::filesystem::path> names = {
      dir / "", tmp.path() / "a folder with a long name" / ".." / "a folder with a long name"};
#ifdef _WIN32
  std::wstring upper = dir.native();
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  names.emplace_back(upper);
  names.push_back(dir.native() + L"\\\\");
  names.push_back(L"\\\\?\\" + dir.native());
  std::wstring short_name(MAX_PATH, L'\0');
  const DWORD length = ::GetShortPathNameW(dir.c_str(), short_name.data(), MAX_PATH);
  ASSERT_GT(length, 0U);
  ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
  short_name.resize(length);
  // A volume may make no short names (Windows lets it be turned off); Wine always makes them.
  if (short_name != dir.native()) names.emplace_back(short_name);
#endif
  for (const auto& name : names) {
    SCOPED_TRACE(name.string());
    const auto again = fs::hold_until_exit(name, milliseconds(0));
    ASSERT_TRUE(again) << platform::describe(again.error());
    EXPECT_EQ(*again, fs::Hold::busy);
  }
}

// A directory that is not there, or an empty name, holds nothing: it is the system's error,
// never one of success, since each system holds the directory itself.
TEST(HoldUntilExit, ADirectoryThatIsNotThereIsTheSystemsError) {
  TempDir tmp;
  for (const auto& dir : {std::filesystem::path(), tmp.path() / "missing"}) {
    SCOPED_TRACE(dir.string());
#ifdef _WIN32
    // An error that an earlier call left on the thread is not this one's.
    ::SetLastError(ERROR_ACCESS_DENIED);
#endif
    const auto held = fs::hold_until_exit(dir, milliseconds(0));
    ASSERT_FALSE(held) << (*held == fs::Hold::taken ? "taken" : "busy");
    EXPECT_EQ(platform::error_kind(held.error()), "not found") << platform::describe(held.error());
  }
  EXPECT_EQ(tmp.layout(), "");
}

#ifdef _WIN32
// The name is made of the user and the folder's identity alone, alike in every build, so that
// runs of two builds (two branches in two jobs) still keep each other out, and two users or
// two folders never meet.
TEST(HoldUntilExit, TheNameIsTheUserAndTheFoldersVolumeAndFileId) {
  using platform::os::FolderIdentity;
  struct Case {
    std::wstring_view user;
    FolderIdentity folder;
    std::wstring_view name;
  };
  const Case cases[] = {
      {L"S-1-5-21-1-2-3-1001",
       {0x0123456789abcdefU, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
       L"Global\\corvane_hold_S-1-5-21-1-2-3-1001_0123456789abcdef_"
       L"000102030405060708090a0b0c0d0e0f"},
      // Small numbers keep their leading zeros, large ones their high digits.
      {L"S-1-5-18",
       {0x43U, {0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
       L"Global\\corvane_hold_S-1-5-18_0000000000000043_ff000000000000000000000000000080"},
      {L"S-1-5-21-0-0-0-1000",
       {0xf000000000000001U, {}},
       L"Global\\corvane_hold_S-1-5-21-0-0-0-1000_f000000000000001_"
       L"00000000000000000000000000000000"},
  };
  for (const auto& c : cases) {
    const std::wstring name = platform::os::hold_name(c.user, c.folder);
    EXPECT_TRUE(name == c.name) << platform::windows::to_utf8(name);
  }
}

// Every name the program may find for the user is that user's SID, as the system writes it.
TEST(HoldUntilExit, TheUserIsTheProcesssSid) {
  const auto user = platform::os::user_sid();
  ASSERT_TRUE(user) << platform::describe(user.error());
  EXPECT_TRUE(user->starts_with(L"S-1-")) << platform::windows::to_utf8(*user);
}

// An object of another kind under the hold's name (another program's) is the system's error at
// once, not a wait without end.
TEST(HoldUntilExit, ANameTakenByAnotherKindOfObjectIsTheSystemsError) {
  TempDir tmp;
  tmp.lay_out("f:x", "held");
  const auto dir = tmp.path() / "held";
  const auto user = platform::os::user_sid();
  ASSERT_TRUE(user) << platform::describe(user.error());
  auto folder = platform::os::open_folder(dir);
  ASSERT_TRUE(folder) << platform::describe(folder.error());
  const auto identity = platform::os::folder_identity(folder->get());
  folder->reset();
  ASSERT_TRUE(identity) << platform::describe(identity.error());
  const std::wstring name = platform::os::hold_name(*user, *identity);
  const HANDLE other = ::CreateEventW(nullptr, TRUE, FALSE, name.c_str());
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
