#include "platform/fs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "links.hpp"
#include "platform/error.hpp"
#include "temp_dir.hpp"
#include "thread_sync.hpp"
#include "windows_system.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#endif

namespace {

namespace fs = platform::fs;
using test_support::FsError;
using test_support::TempDir;

constexpr int windows_file_not_found = 2;
constexpr int windows_already_exists = 183;

std::string read(const std::filesystem::path& p) {
  auto bytes = fs::read_file(p);
  return bytes ? *bytes : "<unreadable: " + platform::describe(bytes.error()) + ">";
}

TEST(FileSize, AndExistenceFollowWhatIsThere) {
  TempDir tmp;
  tmp.lay_out("file:12345");
  ASSERT_TRUE(fs::create_directories(tmp.path() / "dir"));

  EXPECT_TRUE(fs::exists(tmp.path() / "file"));
  EXPECT_TRUE(fs::exists(tmp.path() / "dir"));
  EXPECT_FALSE(fs::exists(tmp.path() / "missing"));
  EXPECT_FALSE(fs::exists(tmp.path() / "file" / "below"));

  const auto size = fs::file_size(tmp.path() / "file");
  ASSERT_TRUE(size) << platform::describe(size.error());
  EXPECT_EQ(*size, 5u);
  const auto missing = fs::file_size(tmp.path() / "missing");
  ASSERT_FALSE(missing);
  test_support::expect_fs_error(missing.error(),
                                {ENOENT, "not found", windows_file_not_found, "not found"});
}

TEST(FileSize, FollowsALinkToItsTarget) {
  TempDir tmp;
  tmp.lay_out("target:123");
  std::error_code ec;
  std::filesystem::create_symlink(tmp.path() / "target", tmp.path() / "link", ec);
#ifdef _WIN32
  if (test_support::under_wine()) {
    // Wine 8 answers success and makes no link.
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "link"));
    return;
  }
  // Windows makes a symbolic link only with the privilege (or Developer Mode); without it it
  // answers ERROR_PRIVILEGE_NOT_HELD, and then there is no link to follow.
  if (ec) {
    EXPECT_EQ(ec.value(), ERROR_PRIVILEGE_NOT_HELD) << ec.message();
    GTEST_SKIP() << "no privilege to make a symbolic link: " << ec.message();
  }
#endif
  ASSERT_FALSE(ec) << ec.message();
  std::filesystem::create_symlink(tmp.path() / "nowhere", tmp.path() / "dangling", ec);
  ASSERT_FALSE(ec) << ec.message();

  const auto size = fs::file_size(tmp.path() / "link");
  ASSERT_TRUE(size) << platform::describe(size.error());
  EXPECT_EQ(*size, 3u);
  EXPECT_FALSE(fs::exists(tmp.path() / "dangling"));
}

TEST(CreateDirectories, ThreadsCreatingOneDeepPathAllSucceed) {
  TempDir tmp;
  constexpr std::size_t threads = 8;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const auto target = tmp.path() / std::to_string(round) / "a" / "b" / "c" / "d";
    test_support::StartLine start(threads);
    std::vector<std::error_code> errors(threads);
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        start.arrive_and_wait();
        if (auto made = fs::create_directories(target); !made) errors[t] = made.error();
      });
    }
    for (auto& thread : pool) thread.join();
    for (const auto& error : errors) EXPECT_FALSE(error) << platform::describe(error);
    EXPECT_TRUE(std::filesystem::is_directory(target));
  }
}

TEST(CreateDirectories, ANameTakenByAFileIsTheSystemsError) {
  TempDir tmp;
  tmp.lay_out("taken:x");
  const auto made = fs::create_directories(tmp.path() / "taken");
  ASSERT_FALSE(made);
  test_support::expect_fs_error(
      made.error(), {EEXIST, "already exists", windows_already_exists, "already exists"});
  EXPECT_EQ(tmp.layout(), "taken:x");
#ifndef _WIN32
  // A link to nothing takes the name too, and one to itself leads nowhere at all.
  struct Row {
    const char* link;
    const char* target;
    int code;
    const char* kind;
  };
  for (const Row& row : {Row{"dangling", "nowhere", EEXIST, "already exists"},
                         Row{"loop", "loop", ELOOP, "other"}}) {
    SCOPED_TRACE(row.link);
    std::filesystem::create_symlink(row.target, tmp.path() / row.link);
    const auto refused = fs::create_directories(tmp.path() / row.link);
    ASSERT_FALSE(refused);
    test_support::expect_fs_error(refused.error(), {row.code, row.kind, 0, ""});
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "nowhere"));
#endif
}

TEST(RemoveTree, RemovesEverythingBelowAndAMissingPathIsSuccess) {
  TempDir tmp;
  tmp.lay_out("a:1 b:2", "top");
  tmp.lay_out("c:3", "top/sub/deeper");
  ASSERT_TRUE(fs::create_directories(tmp.path() / "top" / "empty"));
  tmp.lay_out("keep:k");

  ASSERT_TRUE(fs::remove_tree(tmp.path() / "top"));
  EXPECT_EQ(tmp.layout(), "keep:k");
  EXPECT_TRUE(fs::remove_tree(tmp.path() / "top"));
}

struct LinkCase {
  std::string_view name;
  std::string_view link;  // where the link to "outside" is made
  std::string_view tree;  // what remove_tree is given
};

constexpr LinkCase link_cases[] = {
    {"a link inside the tree", "top/link", "top"},
    {"the tree itself is a link", "top", "top"},
};

TEST(RemoveTree, RemovesLinksWithoutEnteringThem) {
  for (const LinkCase& c : link_cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    tmp.lay_out("precious:p", "outside");
    tmp.lay_out("own:o", "top");
    if (c.link == c.tree) {
      ASSERT_TRUE(fs::remove_tree(tmp.path() / c.tree));
    }
    // Under Wine, which makes no links, the tree holds none.
    if (!test_support::make_directory_link(tmp.path() / "outside", tmp.path() / c.link)) continue;
    ASSERT_TRUE(fs::remove_tree(tmp.path() / c.tree));
    EXPECT_EQ(tmp.layout(), "outside/");
    EXPECT_EQ(tmp.layout("outside"), "precious:p");
  }
}

// Takes every write permission away: on Windows (and so under Wine) that is the read-only
// attribute.
void make_read_only(const std::filesystem::path& p) {
  using std::filesystem::perms;
  std::filesystem::permissions(p, perms::owner_write | perms::group_write | perms::others_write,
                               std::filesystem::perm_options::remove);
}

#ifdef _WIN32
bool has_read_only_attribute(const std::filesystem::path& p) {
  const DWORD attributes = ::GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}
#endif

struct ReadOnlyCase {
  std::string_view name;
  std::string_view file;  // made read-only
  std::string_view tree;  // what remove_tree is given
};

constexpr ReadOnlyCase read_only_cases[] = {
    {"a file in a folder of the tree", "top/sub/f", "top"},
    {"the tree itself is the file", "top", "top"},
};

TEST(RemoveTree, RemovesReadOnlyFiles) {
  for (const ReadOnlyCase& c : read_only_cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::filesystem::path file(c.file);
    tmp.lay_out(file.filename().string() + ":r", file.parent_path());
    tmp.lay_out("keep:k");
    make_read_only(tmp.path() / file);
#ifdef _WIN32
    ASSERT_TRUE(has_read_only_attribute(tmp.path() / file));
#endif
    const auto removed = fs::remove_tree(tmp.path() / c.tree);
    ASSERT_TRUE(removed) << platform::describe(removed.error());
    EXPECT_EQ(tmp.layout(), "keep:k");
  }
}

#ifdef _WIN32
TEST(RemoveTree, AFailedRemovalLeavesTheReadOnlyAttribute) {
  constexpr int windows_sharing_violation = 32;
  TempDir tmp;
  tmp.lay_out("f:r", "top/sub");
  const auto file = tmp.path() / "top" / "sub" / "f";
  make_read_only(file);
  // Held open by someone who does not share deletion, so that no way of deleting it works.
  const HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto removed = fs::remove_tree(tmp.path() / "top");
  ::CloseHandle(held);
  ASSERT_FALSE(removed);
  test_support::expect_fs_error(removed.error(), {0, "", windows_sharing_violation, "other"});
  EXPECT_TRUE(has_read_only_attribute(file));
  EXPECT_TRUE(fs::remove_tree(tmp.path() / "top"));
}
#endif

constexpr fs::Existing both_ways[] = {fs::Existing::kept, fs::Existing::emptied};

TEST(OpenAppend, CreatesOrAppendsAndEmptiesOnlyWhenAsked) {
  for (const fs::Existing existing : both_ways) {
    for (const std::string_view before : {"", "old"}) {
      SCOPED_TRACE(std::string(before.empty() ? "missing file" : "existing file") +
                   (existing == fs::Existing::kept ? ", kept" : ", emptied"));
      TempDir tmp;
      if (!before.empty()) tmp.lay_out(std::string("f:") + std::string(before));
      auto file = fs::open_append(tmp.path() / "f", existing);
      ASSERT_TRUE(file) << platform::describe(file.error());
      ASSERT_TRUE(file->write_all("ab"));
      ASSERT_TRUE(file->write_all(""));
      ASSERT_TRUE(file->write_all("c"));
      ASSERT_TRUE(file->close());
      EXPECT_EQ(read(tmp.path() / "f"),
                (existing == fs::Existing::kept ? std::string(before) : std::string()) + "abc");
    }
  }
}

// An object that holds no handle, made empty or moved from, says so; its end closes nothing.
TEST(AppendFile, OneThatHoldsNoHandleSaysSo) {
  const fs::AppendFile none;
  EXPECT_EQ(none.native_handle(), -1);
  TempDir tmp;
  auto file = fs::open_append(tmp.path() / "f");
  ASSERT_TRUE(file) << platform::describe(file.error());
  const std::intptr_t handle = file->native_handle();
  EXPECT_NE(handle, -1);
  const fs::AppendFile taken = std::move(*file);
  EXPECT_EQ(file->native_handle(), -1);  // NOLINT(bugprone-use-after-move): what is left
  EXPECT_EQ(taken.native_handle(), handle);
}

TEST(OpenAppend, TheHandleIsNotInheritedByChildProcesses) {
  for (const fs::Existing existing : both_ways) {
    SCOPED_TRACE(existing == fs::Existing::kept ? "kept" : "emptied");
    TempDir tmp;
    auto file = fs::open_append(tmp.path() / "f", existing);
    ASSERT_TRUE(file) << platform::describe(file.error());
#ifdef _WIN32
    DWORD flags = 0;
    ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(file->native_handle()), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
#else
    const int flags = ::fcntl(static_cast<int>(file->native_handle()), F_GETFD);
    ASSERT_NE(flags, -1);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
#endif
  }
}

TEST(OpenAppend, TheHandleGivesNoRightToRead) {
  for (const fs::Existing existing : both_ways) {
    SCOPED_TRACE(existing == fs::Existing::kept ? "kept" : "emptied");
    TempDir tmp;
    tmp.lay_out("f:old");
    auto file = fs::open_append(tmp.path() / "f", existing);
    ASSERT_TRUE(file) << platform::describe(file.error());
    char byte = 0;
#ifdef _WIN32
    DWORD got = 0;
    EXPECT_FALSE(
        ::ReadFile(reinterpret_cast<HANDLE>(file->native_handle()), &byte, 1, &got, nullptr));
#else
    EXPECT_EQ(::read(static_cast<int>(file->native_handle()), &byte, 1), -1);
#endif
  }
}

TEST(OpenAppend, EveryWriteLandsAtTheEndWhateverOtherWritersDid) {
  for (const fs::Existing existing : both_ways) {
    SCOPED_TRACE(existing == fs::Existing::kept ? "kept" : "emptied");
    TempDir tmp;
    tmp.lay_out("f:old");
    auto first = fs::open_append(tmp.path() / "f", existing);
    auto second = fs::open_append(tmp.path() / "f");
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->write_all("1"));
    ASSERT_TRUE(second->write_all("22"));
    ASSERT_TRUE(first->write_all("3"));
    ASSERT_TRUE(first->close());
    ASSERT_TRUE(second->close());
    EXPECT_EQ(read(tmp.path() / "f"), (existing == fs::Existing::kept ? "old1223" : "1223"));
  }
}

// A device is no file to empty: it is opened and written as it is.
TEST(OpenAppend, TheNullDeviceIsWrittenAsItIs) {
#ifdef _WIN32
  const std::filesystem::path null_device = L"NUL";
#else
  const std::filesystem::path null_device = "/dev/null";
#endif
  for (const fs::Existing existing : both_ways) {
    SCOPED_TRACE(existing == fs::Existing::kept ? "kept" : "emptied");
    auto file = fs::open_append(null_device, existing);
    ASSERT_TRUE(file) << platform::describe(file.error());
    EXPECT_TRUE(file->write_all("gone\n"));
    EXPECT_TRUE(file->close());
  }
}

TEST(OpenAppend, OthersMayRenameAndDeleteTheOpenFile) {
  TempDir tmp;
  auto file = fs::open_append(tmp.path() / "f");
  ASSERT_TRUE(file) << platform::describe(file.error());
  ASSERT_TRUE(file->write_all("a"));
  const auto renamed = fs::rename_replacing(tmp.path() / "f", tmp.path() / "g");
  ASSERT_TRUE(renamed) << platform::describe(renamed.error());
  ASSERT_TRUE(file->write_all("b"));
  EXPECT_EQ(read(tmp.path() / "g"), "ab");
  const auto removed = fs::remove_file(tmp.path() / "g");
  ASSERT_TRUE(removed) << platform::describe(removed.error());
  ASSERT_TRUE(file->close());
  EXPECT_EQ(tmp.layout(), "");
}

TEST(RenameReplacing, ReplacesAnExistingTarget) {
  TempDir tmp;
  tmp.lay_out("from:new to:old");
  ASSERT_TRUE(fs::rename_replacing(tmp.path() / "from", tmp.path() / "to"));
  EXPECT_EQ(tmp.layout(), "to:new");
}

TEST(WriteFile, WritesExactlyTheBytesAndTruncates) {
  TempDir tmp;
  const auto p = tmp.path() / "f";
  const std::string_view bytes("a\r\n\0\xff", 5);
  ASSERT_TRUE(fs::write_file(p, "longer content than the next"));
  ASSERT_TRUE(fs::write_file(p, bytes));
  EXPECT_EQ(read(p), bytes);
}

#ifndef _WIN32
// Where no file can be made, the open's own error comes back and nothing is written anywhere.
TEST(WriteFile, WhereNoFileCanBeMadeFailsAsTheSystemSays) {
  struct Case {
    const char* where;
    int code;
    const char* kind;
  };
  constexpr Case cases[] = {
      {"missing/f", ENOENT, "not found"},
      {"file/f", ENOTDIR, "not a directory"},
      {"dir", EISDIR, "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    TempDir tmp;
    tmp.lay_out("file:x");
    ASSERT_TRUE(fs::create_directories(tmp.path() / "dir"));
    const auto written = fs::write_file(tmp.path() / c.where, "bytes");
    ASSERT_FALSE(written);
    test_support::expect_fs_error(written.error(), {c.code, c.kind, 0, ""});
    EXPECT_EQ(tmp.layout(), "dir/ file:x");
    EXPECT_EQ(tmp.layout("dir"), "");
  }
}

// A file made here may be read and written by whomever the process's mask allows.
TEST(WriteFile, MakesItsFileWithTheModeTheMaskLeaves) {
  TempDir tmp;
  const mode_t mask = ::umask(0);
  const auto written = fs::write_file(tmp.path() / "written", "x");
  auto appended = fs::open_append(tmp.path() / "appended", fs::Existing::kept);
  ::umask(mask);
  ASSERT_TRUE(written) << platform::describe(written.error());
  ASSERT_TRUE(appended) << platform::describe(appended.error());
  ASSERT_TRUE(appended->close());
  for (const char* name : {"written", "appended"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::stat((tmp.path() / name).c_str(), &st), 0) << std::strerror(errno);
    EXPECT_EQ(st.st_mode & 07777, 0666U);
  }
}

// A working directory that was removed still looks like a directory, yet nothing can be made
// in it: a creation below it fails as not found once its parent proves to be there, however
// often it is tried.
TEST(CreateDirectories, InARemovedWorkingDirectoryFailsAsNotFound) {
  TempDir tmp;
  ASSERT_TRUE(fs::create_directories(tmp.path() / "gone"));
  // The process's own working directory again at the end, however the test ends.
  struct Restore {
    int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ~Restore() {
      if (fd >= 0) {
        static_cast<void>(::fchdir(fd));
        ::close(fd);
      }
    }
  } restore;
  ASSERT_GE(restore.fd, 0) << std::strerror(errno);
  ASSERT_EQ(::chdir((tmp.path() / "gone").c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(::rmdir((tmp.path() / "gone").c_str()), 0) << std::strerror(errno);
  const auto made = fs::create_directories("./sub");
  ASSERT_FALSE(made);
  test_support::expect_fs_error(made.error(), {ENOENT, "not found", 0, ""});
}
#endif

#ifndef _WIN32
// The descriptor the next open would get: higher after a descriptor is left open.
int lowest_free_descriptor() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  return fd;
}
#endif

// Each read gives its file back: many reads leave no more open than there was before.
TEST(ReadFile, GivesTheFileBackAfterEachRead) {
  TempDir tmp;
  tmp.lay_out("file:bytes");
#ifdef _WIN32
  const std::size_t before = test_support::handles_in_use();
#else
  const int before = lowest_free_descriptor();
#endif
  for (int i = 0; i < 50; ++i) ASSERT_EQ(read(tmp.path() / "file"), "bytes");
#ifdef _WIN32
  EXPECT_LT(test_support::handles_in_use(), before + 20);
#else
  EXPECT_EQ(lowest_free_descriptor(), before);
#endif
}

TEST(ReadFile, MissingFileIsNotFound) {
  TempDir tmp;
  const auto bytes = fs::read_file(tmp.path() / "missing");
  ASSERT_FALSE(bytes);
  test_support::expect_fs_error(bytes.error(),
                                {ENOENT, "not found", windows_file_not_found, "not found"});
}

TEST(Utf8Paths, NamesRoundTripThroughTheFileSystem) {
  TempDir tmp;
  const std::string name = "h\xc3\xa9 \xe2\x82\xac";
  ASSERT_TRUE(fs::write_file(tmp.path() / fs::from_utf8(name), "x"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
    names.push_back(fs::to_utf8(entry.path().filename()));
  }
  EXPECT_EQ(names, std::vector<std::string>{name});
}

TEST(TempDirPath, IsAnExistingDirectory) {
  const auto dir = fs::temp_dir();
  ASSERT_TRUE(dir) << platform::describe(dir.error());
  EXPECT_TRUE(std::filesystem::is_directory(*dir)) << dir->string();
}

#ifndef _WIN32
// TMPDIR when it names something, else /tmp: an empty TMPDIR would make every scratch path
// relative to the working directory.
TEST(TempDirPath, IsTmpdirUnlessItIsUnsetOrEmpty) {
  struct Case {
    std::optional<std::string> tmpdir;
    std::string_view dir;
  };
  const Case cases[] = {
      {"/var/somewhere", "/var/somewhere"},
      {"", "/tmp"},
      {std::nullopt, "/tmp"},
  };
  // The process's own setting again at the end, however the test ends.
  struct Restore {
    std::optional<std::string> saved;
    ~Restore() {
      if (saved) {
        ::setenv("TMPDIR", saved->c_str(), 1);
      } else {
        ::unsetenv("TMPDIR");
      }
    }
  } restore;
  if (const char* old = std::getenv("TMPDIR")) restore.saved = old;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir ? "TMPDIR=" + *c.tmpdir : "no TMPDIR");
    if (c.tmpdir) {
      ::setenv("TMPDIR", c.tmpdir->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    const auto dir = fs::temp_dir();
    ASSERT_TRUE(dir) << platform::describe(dir.error());
    EXPECT_EQ(dir->native(), c.dir);
  }
}
#endif

}  // namespace
