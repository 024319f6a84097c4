// Removing trees of any depth: deeper than the directories a removal keeps open, and (POSIX)
// far deeper than any path the system takes whole, on a thread with a small stack and with few
// descriptors to spare.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "os.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/thread.hpp"
#include "temp_dir.hpp"
#include "thread_sync.hpp"
#include "windows_system.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#endif

namespace {

namespace fs = platform::fs;
namespace os = platform::os;
using test_support::TempDir;

// Enough for a removal that keeps its way down off the call stack.
constexpr std::size_t small_stack = std::size_t{64} << 10;

// Removes `p` on a thread of its own with `stack_size` bytes of stack, and waits for it.
fs::Status remove_on_thread(const std::filesystem::path& p, std::size_t stack_size) {
  fs::Status removed;
  const test_support::Signal done;
  const auto spawned = platform::thread::spawn_detached(stack_size, "remover", [&, done] {
    removed = fs::remove_tree(p);
    done.notify();
  });
  if (!spawned) return spawned;
  done.wait();
  return removed;
}

// Deeper than the directories a removal keeps open at once, with a path that Wine still
// takes whole: every level a directory "d" and a file "f".
TEST(RemoveTree, RemovesATreeDeeperThanItKeepsOpen) {
  TempDir tmp;
  constexpr int depth = 100;
  std::filesystem::path at = tmp.path() / "top";
  for (int level = 0; level < depth; ++level) {
    tmp.lay_out("f:" + std::to_string(level), at.lexically_relative(tmp.path()));
    at /= "d";
  }
  tmp.lay_out("keep:k");
  const auto removed = remove_on_thread(tmp.path() / "top", small_stack);
  ASSERT_TRUE(removed) << platform::describe(removed.error());
  EXPECT_EQ(tmp.layout(), "keep:k");
}

#ifdef _WIN32
// Every directory's listing is given back to the system: a search left open keeps a block of
// the heap for good, which a tree of a hundred directories makes plain.
TEST(RemoveTree, GivesBackEveryListing) {
  TempDir tmp;
  for (int i = 0; i < 100; ++i) tmp.lay_out("f:x", "wide/d" + std::to_string(i));
  // The first removal sets up what the system keeps for good (the long path lookup).
  tmp.lay_out("f:x", "first/d");
  ASSERT_TRUE(fs::remove_tree(tmp.path() / "first"));
  const std::size_t before = test_support::heap_blocks_in_use();
  const auto removed = fs::remove_tree(tmp.path() / "wide");
  const std::size_t after = test_support::heap_blocks_in_use();
  ASSERT_TRUE(removed) << platform::describe(removed.error());
  EXPECT_LT(after, before + 50) << before << " blocks before, " << after << " after";
}
#endif

#ifndef _WIN32
// Makes `depth` directories "d", each in the one before, below `top`, with a file "f" in the
// deepest, through descriptors: the path of the deepest is far longer than PATH_MAX.
void make_deep_tree(const std::filesystem::path& top, int depth) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0) << "level " << level << ": " << std::strerror(errno);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0) << "level " << level << ": " << std::strerror(errno);
  }
  const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ::close(fd);
  ASSERT_GE(file, 0) << std::strerror(errno);
  ::close(file);
}

// The process's limit of open descriptors, lowered for one test.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// A tree thousands of levels deep on a thread with a small stack: a walk down the call stack
// would overflow it, and one that kept every level open would run out of descriptors. (The
// program's own test removes a deeper one; here removing directories costs a millisecond each.)
TEST(RemoveTree, RemovesATreeFarDeeperThanAnyPathWithASmallStackAndFewDescriptors) {
  TempDir tmp;
  ASSERT_TRUE(fs::create_directories(tmp.path() / "top"));
  make_deep_tree(tmp.path() / "top", 2500);
  tmp.lay_out("keep:k");
  // Enough for the test's own needs and a removal's bounded share, far from one per level.
  const DescriptorLimit limit(256);
  ASSERT_TRUE(limit.ok()) << std::strerror(errno);
  const auto removed = remove_on_thread(tmp.path() / "top", small_stack);
  ASSERT_TRUE(removed) << platform::describe(removed.error());
  EXPECT_EQ(tmp.layout(), "keep:k");
}

// The limit of open descriptors that leaves exactly `spare` of them free to be opened.
rlim_t limit_leaving(int spare) {
  int fd = 0;
  for (int free = 0; free < spare; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ++free;
  }
  return static_cast<rlim_t>(fd);
}

// A removal keeps at most 64 directories of a tree open, and opens one more before it sets the
// shallowest aside: 65 free descriptors remove a tree of any depth.
TEST(RemoveTree, NeedsNoMoreThan65Descriptors) {
  TempDir tmp;
  ASSERT_TRUE(fs::create_directories(tmp.path() / "top"));
  make_deep_tree(tmp.path() / "top", 100);
  tmp.lay_out("keep:k");
  fs::Status removed;
  {
    const DescriptorLimit limit(limit_leaving(65));
    ASSERT_TRUE(limit.ok()) << std::strerror(errno);
    removed = fs::remove_tree(tmp.path() / "top");
  }
  ASSERT_TRUE(removed) << platform::describe(removed.error());
  EXPECT_EQ(tmp.layout(), "keep:k");
}

// Runs `step` on a thread of its own without the capabilities that let root pass over the
// modes of files (capabilities are each thread's own), so that it is bound by them as their
// owner is. The error of dropping them, and then `step` is not run; 0 once it has run.
template <typename Step>
int run_bound_by_modes(Step step) {
  int error = 0;
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
      error = errno;
      return;
    }
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      data[0].effective &= ~(1U << cap);
    }
    if (::syscall(SYS_capset, &header, data) != 0) {
      error = errno;
      return;
    }
    step();
  }).join();
  return error;
}

// A folder of the tree that may be listed but not searched, or the tree itself when it may not
// be listed: the removal fails as the system says and leaves what it could not reach.
TEST(RemoveTree, AFolderItMayNotSearchOrListFailsAsTheSystemSays) {
  struct Case {
    const char* what;
    const char* locked;
    mode_t mode;
  };
  constexpr Case cases[] = {
      {"a folder it may list but not search", "top/locked", 0400},
      {"the tree itself may not be listed", "top", 0300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    tmp.lay_out("f:1", "top/locked");
    const auto locked = tmp.path() / c.locked;
    ASSERT_EQ(::chmod(locked.c_str(), c.mode), 0) << std::strerror(errno);
    fs::Status removed;
    const int unbound = run_bound_by_modes([&] { removed = fs::remove_tree(tmp.path() / "top"); });
    ASSERT_EQ(::chmod(locked.c_str(), 0700), 0) << std::strerror(errno);
    if (unbound != 0) GTEST_SKIP() << "cannot drop the capabilities: " << std::strerror(unbound);
    ASSERT_FALSE(removed);
    test_support::expect_fs_error(removed.error(), {EACCES, "permission denied", 0, ""});
    EXPECT_EQ(tmp.layout("top/locked"), "f:1");
  }
}

// A directory set aside is taken up again through its child only when it still holds that
// child: one moved elsewhere in the meantime must not lead the walk into its new parent.
TEST(RemoveTree, ADirectorySetAsideIsTakenUpOnlyWhereItWas) {
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "child moved away" : "child in place");
    TempDir tmp;
    tmp.lay_out("f:1", "parent/child");
    tmp.lay_out("g:2", "elsewhere");
    auto parent = os::open_directory(tmp.path() / "parent");
    ASSERT_TRUE(parent) << platform::describe(parent.error());
    auto child = os::open_child(**parent, os::Entry{"child", os::Kind::directory});
    ASSERT_TRUE(child) << platform::describe(child.error());
    ASSERT_TRUE(os::set_aside(**parent));
    if (moved) {
      std::filesystem::rename(tmp.path() / "parent" / "child", tmp.path() / "elsewhere" / "child");
    }
    const auto taken = os::take_up(**parent, **child);
    if (moved) {
      ASSERT_FALSE(taken);
      test_support::expect_fs_error(taken.error(), {ENOENT, "not found", 0, ""});
      continue;
    }
    ASSERT_TRUE(taken) << platform::describe(taken.error());
    // Its listing starts over.
    const auto entry = os::next_entry(**parent);
    ASSERT_TRUE(entry && *entry);
    EXPECT_STREQ((*entry)->name, "child");
    EXPECT_EQ((*entry)->kind, os::Kind::directory);
  }
}

// A file system mounted for one test, and unmounted however the test ends.
class Mount {
 public:
  Mount(const std::filesystem::path& source, const std::filesystem::path& at, const char* type,
        unsigned long flags)
      : at_(at),
        error_(::mount(source.c_str(), at.c_str(), type, flags, nullptr) == 0 ? 0 : errno) {}
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  ~Mount() {
    if (error_ == 0) ::umount2(at_.c_str(), MNT_DETACH);
  }
  [[nodiscard]] int error() const noexcept { return error_; }

 private:
  std::filesystem::path at_;
  int error_;
};

// A mount point can never be removed, so what is mounted there, a folder from outside the tree
// bound in or a file system of its own, must not be emptied first: the removal fails as the
// mount point's removal would, before anything below it goes. A bind mount of a folder on the
// same device is told apart by its mount, not its device.
TEST(RemoveTree, NeverEntersAnotherMountedFileSystem) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a file system";
  struct Case {
    const char* what;
    const char* type;  // nullptr: a bind mount of tmp/outside
    std::string_view at;
  };
  constexpr Case cases[] = {
      {"a folder bound in", nullptr, "leftover/a/b/point"},
      {"a folder bound in at the top", nullptr, "leftover/point"},
      {"a file system of its own", "tmpfs", "leftover/a/point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    tmp.lay_out("a:1 b:2 c:3 d:4", "outside");
    tmp.lay_out("e:5", "outside/sub");
    tmp.lay_out("f:g", c.at);
    const auto point = tmp.path() / c.at;
    const auto outside = tmp.path() / "outside";
    const Mount mount(c.type == nullptr ? outside : std::filesystem::path("none"), point, c.type,
                      c.type == nullptr ? MS_BIND : 0);
    if (mount.error() != 0) GTEST_SKIP() << "cannot mount here: " << std::strerror(mount.error());
    if (c.type != nullptr) tmp.lay_out("a:1 b:2 c:3 d:4", c.at);
    const std::string mounted = tmp.layout(c.at);
    const auto removed = fs::remove_tree(tmp.path() / "leftover");
    ASSERT_FALSE(removed);
    test_support::expect_fs_error(removed.error(), {EBUSY, "other", 0, ""});
    EXPECT_EQ(tmp.layout(c.at), mounted);
    EXPECT_EQ(tmp.layout("outside"), "a:1 b:2 c:3 d:4 sub/");
    EXPECT_EQ(tmp.layout("outside/sub"), "e:5");
  }
}
#endif

}  // namespace
