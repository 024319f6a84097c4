// POSIX: the file steps of os.hpp, over descriptors and the *at() calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "os.hpp"
#include "platform/error.hpp"
#include "posix/descriptors.hpp"

namespace platform::os {
namespace {

constexpr mode_t file_mode = 0666;
constexpr mode_t directory_mode = 0777;
constexpr mode_t private_mode = 0700;
// Never through a link, and never into a child process.
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::unexpected<std::error_code> fail() noexcept {
  return std::unexpected(last_error());
}

Result<Handle> open_file(const std::filesystem::path& p, int flags) {
  const int fd = ::open(p.c_str(), flags | O_CLOEXEC, file_mode);
  if (fd < 0) return fail();
  return fd;
}

Kind kind_of(const struct stat& st) noexcept {
  return S_ISDIR(st.st_mode) ? Kind::directory : Kind::other;
}

Result<Kind> kind_from(int stat_result, const struct stat& st) noexcept {
  if (stat_result == 0) return kind_of(st);
  if (errno == ENOENT) return Kind::missing;
  return fail();
}

// The error of a directory that is not the current user's alone to control.
std::unexpected<std::error_code> refused() noexcept {
  return std::unexpected(std::error_code(EACCES, std::system_category()));
}

// The error of a directory entry that is a mount point, which no removal can take away.
std::unexpected<std::error_code> mount_point() noexcept {
  return std::unexpected(std::error_code(EBUSY, std::system_category()));
}

// The mounted file system a directory is reached through: its device and, where the system
// tells it (statx leaves it 0 before Linux 5.8), the mount, which also tells a bind mount of a
// folder on the same device apart.
struct Mount {
  std::uint32_t device_major;
  std::uint32_t device_minor;
  std::uint64_t id;
  friend bool operator==(const Mount&, const Mount&) = default;
};

Result<Mount> mount_of(int fd) noexcept {
  struct statx stx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &stx) != 0) return fail();
  return Mount{stx.stx_dev_major, stx.stx_dev_minor, stx.stx_mnt_id};
}

// The folder that holds `p`: its parent, or the working directory for a name alone.
std::filesystem::path holder_of(const std::filesystem::path& p) {
  // "a/b/" names b, whose parent is a.
  const std::filesystem::path named = p.has_filename() ? p : p.parent_path();
  std::filesystem::path parent = named.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// The open directory `fd` is the current user's, and becomes theirs alone.
Status claim_open_directory(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail();
  if (st.st_uid != ::geteuid()) return refused();
  if ((st.st_mode & 07777) != private_mode && ::fchmod(fd, private_mode) != 0) return fail();
  return {};
}

}  // namespace

// An open directory; the *at() calls reach its entries through its descriptor. One set aside
// holds no descriptor, only the identity of the directory, to know it again when it is taken
// up through a child.
class Directory {
 public:
  Directory(posix::Listing listing, const Mount& mount) noexcept
      : listing_(std::move(listing)), mount_(mount) {}

  DIR* listing() const noexcept { return listing_.get(); }
  int fd() const noexcept { return ::dirfd(listing_.get()); }
  const Mount& mount() const noexcept { return mount_; }

  void close_keeping_identity(const struct stat& st) noexcept {
    device_ = st.st_dev;
    inode_ = st.st_ino;
    listing_.reset();
  }
  [[nodiscard]] bool is(const struct stat& st) const noexcept {
    return st.st_dev == device_ && st.st_ino == inode_;
  }
  void resume(posix::Listing listing) noexcept { listing_ = std::move(listing); }

 private:
  posix::Listing listing_;
  Mount mount_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

namespace {

// A listing of `fd` (an open directory), which it takes over, also when it fails.
Result<posix::Listing> listing_of(posix::Descriptor fd) {
  posix::Listing listing(::fdopendir(fd.get()));
  if (!listing) return fail();
  static_cast<void>(fd.release());  // the listing's now, closed with it
  return listing;
}

Result<DirectoryPtr> adopt_directory(posix::Descriptor fd) {
  if (!fd) return fail();
  const auto mount = mount_of(fd.get());
  if (!mount) return std::unexpected(mount.error());
  auto listing = listing_of(std::move(fd));
  if (!listing) return std::unexpected(listing.error());
  return DirectoryPtr(new Directory(std::move(*listing), *mount));
}

}  // namespace

void CloseDirectory::operator()(Directory* d) const noexcept {
  delete d;
}

Result<Handle> open_for_reading(const std::filesystem::path& p) {
  return open_file(p, O_RDONLY);
}

Result<Handle> open_for_replacing(const std::filesystem::path& p) {
  return open_file(p, O_WRONLY | O_CREAT | O_TRUNC);
}

Result<Handle> open_for_appending(const std::filesystem::path& p, bool empty_a_file) {
  // One open: a FIFO's reader sees a single writer come and go, and the file emptied is the
  // file written. O_TRUNC is left out because POSIX leaves it unspecified for what is not a
  // regular file; only a regular file is emptied.
  const auto fd = open_file(p, O_WRONLY | O_APPEND | O_CREAT);
  if (!fd || !empty_a_file) return fd;
  posix::Descriptor file(static_cast<int>(*fd));
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || (S_ISREG(st.st_mode) && ::ftruncate(file.get(), 0) != 0)) {
    return fail();
  }
  return file.release();
}

Result<std::size_t> write_some(Handle h, std::string_view bytes) noexcept {
  const ssize_t n = ::write(static_cast<int>(h), bytes.data(), bytes.size());
  if (n < 0) return fail();
  return static_cast<std::size_t>(n);
}

Result<std::size_t> read_some(Handle h, std::span<char> buffer) noexcept {
  const ssize_t n = ::read(static_cast<int>(h), buffer.data(), buffer.size());
  if (n < 0) return fail();
  return static_cast<std::size_t>(n);
}

Status close(Handle h) noexcept {
  // Not retried on EINTR: Linux has released the descriptor by then, and a retry could close
  // one that another thread has just been given.
  if (::close(static_cast<int>(h)) != 0) return fail();
  return {};
}

bool query_succeeds(fs::NativePath p) noexcept {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

Result<std::uint64_t> size_of(fs::NativePath p) noexcept {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return fail();
  return static_cast<std::uint64_t>(st.st_size);
}

Status rename(fs::NativePath from, fs::NativePath to) noexcept {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail();
  return {};
}

Status delete_file(fs::NativePath p) noexcept {
  if (::unlink(p.c_str()) != 0) return fail();
  return {};
}

Result<Handle> open_for_rename(fs::NativePath) noexcept {
  // Another program's open never stands in the way of a rename here.
  return no_handle;
}

Status rename_held(Handle, fs::NativePath from, fs::NativePath to) noexcept {
  return rename(from, to);
}

Result<Kind> look_up(const std::filesystem::path& p) {
  struct stat st;
  return kind_from(::stat(p.c_str(), &st), st);
}

Result<Kind> look_at(const std::filesystem::path& p) {
  struct stat st;
  return kind_from(::lstat(p.c_str(), &st), st);
}

Status make_directory(const std::filesystem::path& p) {
  if (::mkdir(p.c_str(), directory_mode) != 0) return fail();
  return {};
}

bool already_exists(const std::error_code& ec) noexcept {
  return ec.value() == EEXIST;
}

bool parent_missing(const std::error_code& ec) noexcept {
  return ec.value() == ENOENT;
}

Result<DirectoryPtr> open_directory(const std::filesystem::path& p) {
  return adopt_directory(posix::Descriptor(::open(p.c_str(), directory_flags)));
}

Result<DirectoryPtr> open_child(Directory& parent, const Entry& entry) {
  auto child =
      adopt_directory(posix::Descriptor(::openat(parent.fd(), entry.name, directory_flags)));
  // What is mounted there may be a folder from anywhere, even outside the tree: it is never
  // entered, since emptying it would only lose its files before the mount point fails to go.
  if (child && (*child)->mount() != parent.mount()) return mount_point();
  return child;
}

Result<std::optional<Entry>> next_entry(Directory& dir) {
  for (;;) {
    errno = 0;
    const dirent* found = ::readdir(dir.listing());
    if (found == nullptr) {
      if (errno != 0) return fail();
      return std::nullopt;
    }
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    const auto kind = kind_from(::fstatat(dir.fd(), found->d_name, &st, AT_SYMLINK_NOFOLLOW), st);
    if (!kind) return std::unexpected(kind.error());
    return Entry{found->d_name, *kind};
  }
}

Status set_aside(Directory& dir) {
  struct stat st;
  if (::fstat(dir.fd(), &st) != 0) return fail();
  dir.close_keeping_identity(st);
  return {};
}

Status take_up(Directory& dir, Directory& child) {
  // ".." is never a link; what it leads to is checked against the directory set aside.
  posix::Descriptor fd(::openat(child.fd(), "..", directory_flags));
  if (!fd) return fail();
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail();
  if (!dir.is(st)) {
    // The child was moved out of the tree meanwhile: the directory set aside is no longer
    // where the walk would find it.
    return std::unexpected(std::error_code(ENOENT, std::system_category()));
  }
  auto listing = listing_of(std::move(fd));
  if (!listing) return std::unexpected(listing.error());
  dir.resume(std::move(*listing));
  return {};
}

Status remove_child(Directory& parent, const Entry& entry) {
  const int flags = entry.kind == Kind::directory ? AT_REMOVEDIR : 0;
  if (::unlinkat(parent.fd(), entry.name, flags) != 0) return fail();
  return {};
}

Status remove(const std::filesystem::path& p, Kind kind) {
  const int removed = kind == Kind::directory ? ::rmdir(p.c_str()) : ::unlink(p.c_str());
  if (removed != 0) return fail();
  return {};
}

Status make_private_directory(const std::filesystem::path& p) {
  // In a folder that others may write to without the sticky bit, anyone could rename the
  // directory away and put one of theirs or a link in its place between our steps, which go
  // on by path.
  struct stat holder;
  if (::stat(holder_of(p).c_str(), &holder) != 0) return fail();
  if ((holder.st_mode & S_IWOTH) != 0 && (holder.st_mode & S_ISVTX) == 0) return refused();
  if (::mkdir(p.c_str(), private_mode) != 0) return fail();
  return {};
}

Status claim_private_directory(const std::filesystem::path& p) {
  // Checked and changed through one descriptor of the directory itself, so that nothing can
  // be swapped in between the check and the change.
  const posix::Descriptor fd(::open(p.c_str(), directory_flags));
  if (!fd) {
    const std::error_code error = last_error();
    struct stat st;
    // A link, or anything of another user's, is refused whatever it is.
    if (::lstat(p.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || st.st_uid != ::geteuid())) {
      return refused();
    }
    // Anything else of the user's that is no directory fails as the system says (not a
    // directory).
    return std::unexpected(error);
  }
  return claim_open_directory(fd.get());
}

Result<std::filesystem::path> user_temp_dir() {
  // An empty TMPDIR would turn every scratch path into one relative to the working directory.
  const char* env = std::getenv("TMPDIR");
  if (env != nullptr && *env != '\0') return std::filesystem::path(env);
  return std::filesystem::path("/tmp");
}

bool temp_dir_is_shared() noexcept {
  return true;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(text);
}

std::string utf8_of(const std::filesystem::path& p) {
  return p.native();
}

}  // namespace platform::os
