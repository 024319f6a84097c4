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
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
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
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p.string();
  return st.st_mode & 07777;
}

// A directory of the user's that others could change becomes the user's alone before
// anything is made in it; one that is already private is left as it is.
TEST(EnsurePrivateDirectory, MakesAnExistingDirectoryOfTheUsersPrivate) {
  for (const mode_t before : {0777U, 0755U, 01777U, 0700U, 0500U}) {
    SCOPED_TRACE(testing::Message() << std::oct << before);
    TempDir tmp;
    const auto p = tmp.path() / "root";
    ASSERT_TRUE(fs::create_directories(p));
    tmp.lay_out("f:x", "root");
    ASSERT_EQ(::chmod(p.c_str(), before), 0);
    const auto made = fs::ensure_private_directory(p);
    ASSERT_TRUE(made) << platform::describe(made.error());
    EXPECT_EQ(mode_of(p), 0700U);
    EXPECT_EQ(tmp.layout("root"), "f:x");
  }
}

struct RefusedCase {
  std::string_view name;
  std::string_view what;  // what is at tmp/name
  int code;
  std::string_view kind;
};

// A link is refused whatever it leads to; anything else that is no directory fails as the
// system says.
constexpr RefusedCase refused_cases[] = {
    {"link", "a link to a directory of the user's", EACCES, "permission denied"},
    {"dangling", "a link that leads nowhere", EACCES, "permission denied"},
    {"real/file", "a file", ENOTDIR, "not a directory"},
    {"real/file/below", "a path through a file", ENOTDIR, "not a directory"},
};

TEST(EnsurePrivateDirectory, RefusesALinkAndFailsOnAFileAsTheSystemSays) {
  TempDir tmp;
  tmp.lay_out("file:x", "real");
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

TEST(EnsurePrivateDirectory, RefusesADirectoryOfAnotherUserAndLeavesItsMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a directory away";
  TempDir tmp;
  const auto p = tmp.path() / "theirs";
  ASSERT_TRUE(fs::create_directories(p));
  ASSERT_EQ(::chown(p.c_str(), 4242, 4242), 0);
  ASSERT_EQ(::chmod(p.c_str(), 0777), 0);
  const auto made = fs::ensure_private_directory(p);
  ASSERT_FALSE(made);
  test_support::expect_fs_error(made.error(), {EACCES, "permission denied", 0, ""});
  EXPECT_EQ(mode_of(p), 0777U);
}
#endif

}  // namespace
