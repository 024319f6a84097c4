// The scratch root's claim: a directory only the current user controls, made so through the
// directory's own descriptor.
#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "temp_dir.hpp"

#ifndef _WIN32
#include <dlfcn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#endif

#ifndef _WIN32
namespace {

// The directories the watching thread made, each with the mode it was asked for: the mode the
// system makes it with, before any later step could change it.
struct Made {
  std::string path;
  mode_t mode;
};
thread_local bool watching = false;
thread_local std::vector<Made> made_while_watching;

}  // namespace

// Takes the place of the C library's mkdir in the whole of platform_tests, and passes every
// call on to it; while a test's thread watches, each directory it makes is noted.
extern "C" int mkdir(const char* path, mode_t mode) {
  using Real = int (*)(const char*, mode_t);
  static const Real real = [] {
    Real found = nullptr;
    void* const symbol = ::dlsym(RTLD_NEXT, "mkdir");
    std::memcpy(&found, &symbol, sizeof found);
    return found;
  }();
  const int made = real(path, mode);
  if (watching && made == 0) made_while_watching.push_back({path, mode});
  return made;
}
#endif

namespace {

namespace fs = platform::fs;
using test_support::TempDir;

TEST(EnsurePrivateDirectory, CreatesAMissingDirectoryForTheOwnerOnly) {
  TempDir tmp;
  const auto p = tmp.path() / "private";
  ASSERT_TRUE(fs::ensure_private_directory(p));
  ASSERT_TRUE(fs::ensure_private_directory(p));
  ASSERT_TRUE(std::filesystem::is_directory(p));
#ifndef _WIN32
  const auto others = std::filesystem::perms::group_all | std::filesystem::perms::others_all;
  EXPECT_EQ(std::filesystem::status(p).permissions() & others, std::filesystem::perms::none);
#endif
}

#ifndef _WIN32
// The process's file-creation mask for one test.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};
#endif

TEST(EnsurePrivateDirectory, MakesMissingAncestorsAndOnlyItselfPrivate) {
#ifndef _WIN32
  // A mask that leaves group and others some rights, so that a private ancestor would show.
  const Umask mask(022);
#endif
  for (const std::string_view path : {"gone/temp/private", "gone/private/"}) {
    SCOPED_TRACE(path);
    TempDir tmp;
    ASSERT_TRUE(fs::create_directories(tmp.path() / "reference"));
    const auto made = fs::ensure_private_directory(tmp.path() / fs::from_utf8(path));
    ASSERT_TRUE(made) << platform::describe(made.error());
    // The folders named, outermost first; the last is the private one.
    std::vector<std::filesystem::path> made_on_the_way;
    std::filesystem::path at = tmp.path();
    for (const auto& part : std::filesystem::path(path)) {
      if (part.empty()) continue;
      at /= part;
      made_on_the_way.push_back(at);
    }
    const std::filesystem::path own = made_on_the_way.back();
    made_on_the_way.pop_back();
    ASSERT_TRUE(std::filesystem::is_directory(own)) << own.string();
#ifndef _WIN32
    const auto others = std::filesystem::perms::group_all | std::filesystem::perms::others_all;
    EXPECT_EQ(std::filesystem::status(own).permissions() & others, std::filesystem::perms::none);
    const auto usual = std::filesystem::status(tmp.path() / "reference").permissions();
    for (const auto& ancestor : made_on_the_way) {
      SCOPED_TRACE(ancestor.string());
      EXPECT_EQ(std::filesystem::status(ancestor).permissions(), usual);
    }
#endif
  }
}

#ifndef _WIN32
// The directories ensure_private_directory(tmp / path) makes, outermost first, each as its
// path below tmp and the mode it was made with.
std::vector<std::pair<std::string, mode_t>> made_by_ensure(const TempDir& tmp,
                                                           std::string_view path) {
  watching = true;
  made_while_watching.clear();
  const auto made = fs::ensure_private_directory(tmp.path() / fs::from_utf8(path));
  watching = false;
  EXPECT_TRUE(made) << platform::describe(made.error());
  std::vector<std::pair<std::string, mode_t>> out;
  for (const Made& m : made_while_watching) {
    std::string below = std::filesystem::path(m.path).lexically_relative(tmp.path()).string();
    while (below.ends_with('/')) below.pop_back();
    out.emplace_back(below, m.mode);
  }
  return out;
}

// The private directory is asked for with mode 0700 from the start, wherever it comes to be
// made: at once, after its missing ancestors, and when its name ends with a separator. Made
// with the usual mode and set to 0700 afterwards, it would be open to others for a moment
// (with the mask here, to reading and searching). Its ancestors are asked for with the usual
// mode, and each directory once.
TEST(EnsurePrivateDirectory, TheDirectoryIsMadeWithMode0700FromTheStart) {
  struct Case {
    std::string_view path;
    std::vector<std::pair<std::string, mode_t>> made;
  };
  const Case cases[] = {
      {"private", {{"private", 0700}}},
      {"private/", {{"private", 0700}}},
      {"gone/temp/private", {{"gone", 0777}, {"gone/temp", 0777}, {"gone/temp/private", 0700}}},
      {"gone/private/", {{"gone", 0777}, {"gone/private", 0700}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Umask mask(022);
    TempDir tmp;
    EXPECT_EQ(made_by_ensure(tmp, c.path), c.made);
  }
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p.string();
  return st.st_mode & 07777;
}

// A directory of the user's that others could change becomes the user's alone before
// anything is made in it; one that is already private is left as it is.
TEST(EnsurePrivateDirectory, MakesAnExistingDirectoryOfTheUsersPrivate) {
  // The set-user-id, set-group-id and sticky bits go too: a set-group-id root would hand its
  // group to every file made in it.
  for (const mode_t before : {0777U, 0755U, 01777U, 0700U, 0500U, 0701U, 02700U, 04700U, 01700U}) {
    SCOPED_TRACE(testing::Message() << std::oct << before);
    TempDir tmp;
    const auto p = tmp.path() / "root";
    ASSERT_TRUE(fs::create_directories(p));
    tmp.lay_out("f:x", "root");
    ASSERT_EQ(::chmod(p.c_str(), before), 0);
    ASSERT_EQ(mode_of(p), before);
    const auto made = fs::ensure_private_directory(p);
    ASSERT_TRUE(made) << platform::describe(made.error());
    EXPECT_EQ(mode_of(p), 0700U);
    EXPECT_EQ(tmp.layout("root"), "f:x");
  }
}

// One that is already private is not touched at all: not even its mode is set again, which
// would tell anyone watching it that its attributes changed.
TEST(EnsurePrivateDirectory, LeavesAPrivateDirectoryUntouched) {
  TempDir tmp;
  const auto p = tmp.path() / "root";
  ASSERT_TRUE(fs::create_directories(p));
  ASSERT_EQ(::chmod(p.c_str(), 0700), 0);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0) << std::strerror(errno);
  ASSERT_GE(::inotify_add_watch(watch, p.c_str(), IN_ATTRIB), 0) << std::strerror(errno);
  const auto made = fs::ensure_private_directory(p);
  char events[4096];
  const ssize_t seen = ::read(watch, events, sizeof(events));
  const int error = errno;
  ::close(watch);
  ASSERT_TRUE(made) << platform::describe(made.error());
  EXPECT_EQ(seen, -1);
  EXPECT_EQ(error, EAGAIN) << std::strerror(error);
}

struct RefusedCase {
  std::string_view name;
  std::string_view what;  // what is at tmp/name
  int code;
  std::string_view kind;
};

// A link is refused whatever it leads to; anything else of the user's that is no directory
// fails as the system says.
constexpr RefusedCase refused_cases[] = {
    {"link", "a link to a directory of the user's", EACCES, "permission denied"},
    {"dangling", "a link that leads nowhere", EACCES, "permission denied"},
    {"own/file", "a file", ENOTDIR, "not a directory"},
    {"own/file/below", "a path through a file", ENOTDIR, "not a directory"},
};

TEST(EnsurePrivateDirectory, RefusesALinkAndFailsOnAFileAsTheSystemSays) {
  TempDir tmp;
  tmp.lay_out("file:x", "real");
  tmp.lay_out("file:x", "own");
  std::filesystem::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  std::filesystem::create_directory_symlink(tmp.path() / "nowhere", tmp.path() / "dangling");
  ASSERT_EQ(::chmod((tmp.path() / "real").c_str(), 0777), 0);
  for (const RefusedCase& c : refused_cases) {
    SCOPED_TRACE(c.what);
    const auto made = fs::ensure_private_directory(tmp.path() / c.name);
    ASSERT_FALSE(made);
    test_support::expect_fs_error(made.error(), {c.code, c.kind, 0, ""});
  }
  // Nothing was changed through the link, nor created at its target.
  EXPECT_EQ(mode_of(tmp.path() / "real"), 0777U);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "nowhere"));
  EXPECT_EQ(tmp.layout("real"), "file:x");
}

// Whatever another user has at the name is refused, as the root of someone else: their
// directory (left with its mode) and their file alike.
TEST(EnsurePrivateDirectory, RefusesADirectoryOrFileOfAnotherUserAndLeavesItsMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a directory or file away";
  TempDir tmp;
  tmp.lay_out("file:x");
  ASSERT_TRUE(fs::create_directories(tmp.path() / "dir"));
  for (const std::string_view name : {"dir", "file"}) {
    SCOPED_TRACE(name);
    const auto p = tmp.path() / name;
    ASSERT_EQ(::chown(p.c_str(), 4242, 4242), 0);
    ASSERT_EQ(::chmod(p.c_str(), 0777), 0);
    const auto made = fs::ensure_private_directory(p);
    ASSERT_FALSE(made);
    test_support::expect_fs_error(made.error(), {EACCES, "permission denied", 0, ""});
    EXPECT_EQ(mode_of(p), 0777U);
  }
  EXPECT_EQ(tmp.layout(), "dir/ file:x");
}

// A folder that others may write to without the sticky bit lets anyone rename the directory
// away and put their own or a link in its place between two steps: the directory is refused
// there, whether it is missing (and then not made) or exists, whatever its name's form. A
// sticky folder such as /tmp, and one that only its owner and group may write to, are fine.
TEST(EnsurePrivateDirectory, RefusesAFolderOthersMayWriteToWithoutTheStickyBit) {
  struct Case {
    mode_t holder;
    bool refused;
  };
  constexpr Case cases[] = {
      {0777, true}, {0773, true}, {0757, true}, {01777, false}, {0755, false}, {0775, false},
  };
  for (const Case& c : cases) {
    for (const std::string_view name : {"root", "root/", "there", "there/"}) {
      SCOPED_TRACE(testing::Message() << std::oct << c.holder << " " << name);
      TempDir tmp;
      tmp.lay_out("f:x", "holder/there");
      const auto holder = tmp.path() / "holder";
      ASSERT_EQ(::chmod((holder / "there").c_str(), 0755), 0);
      ASSERT_EQ(::chmod(holder.c_str(), c.holder), 0);
      const auto made = fs::ensure_private_directory(holder / fs::from_utf8(name));
      const bool existed = name.starts_with("there");
      if (c.refused) {
        ASSERT_FALSE(made);
        test_support::expect_fs_error(made.error(), {EACCES, "permission denied", 0, ""});
        EXPECT_FALSE(std::filesystem::exists(holder / "root"));
        EXPECT_EQ(mode_of(holder / "there"), 0755U);
      } else {
        ASSERT_TRUE(made) << platform::describe(made.error());
        EXPECT_EQ(mode_of(holder / "there"), existed ? 0700U : 0755U);
        EXPECT_EQ(std::filesystem::exists(holder / "root"), !existed);
        if (!existed) {
          EXPECT_EQ(mode_of(holder / "root"), 0700U);
        }
      }
      EXPECT_EQ(tmp.layout("holder/there"), "f:x");
      EXPECT_EQ(mode_of(holder), c.holder);
    }
  }
}

// The working directory for one test.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& p)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(p);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;
  ~WorkingDirectory() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// A name alone is held by the working directory, which is looked at as any other folder.
TEST(EnsurePrivateDirectory, ANameAloneIsJudgedByTheWorkingDirectory) {
  for (const mode_t holder : {0777U, 0755U}) {
    SCOPED_TRACE(testing::Message() << std::oct << holder);
    TempDir tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), holder), 0);
    fs::Status made;
    {
      const WorkingDirectory in(tmp.path());
      made = fs::ensure_private_directory("root");
    }
    if (holder == 0777U) {
      ASSERT_FALSE(made);
      test_support::expect_fs_error(made.error(), {EACCES, "permission denied", 0, ""});
      EXPECT_FALSE(std::filesystem::exists(tmp.path() / "root"));
    } else {
      ASSERT_TRUE(made) << platform::describe(made.error());
      EXPECT_EQ(mode_of(tmp.path() / "root"), 0700U);
    }
  }
}
#endif

}  // namespace
