#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "fault_hook.hpp"
#include "platform/error.hpp"

namespace platform::fs {
namespace {

constexpr mode_t file_mode = 0666;
constexpr mode_t directory_mode = 0777;

std::unexpected<std::error_code> fail() noexcept {
  return std::unexpected(last_error());
}

Status write_fd(int fd, std::string_view bytes) {
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, next, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    if (n == 0) return std::unexpected(write_zero_error());
    next += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

bool is_directory(const char* p) noexcept {
  struct stat st;
  return ::stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `p` after whichever of its ancestors are missing.
Status make_missing(const std::filesystem::path& p) {
  for (bool parent_made = false;; parent_made = true) {
    if (::mkdir(p.c_str(), directory_mode) == 0) return {};
    const std::error_code error = last_error();
    // Another thread or process may have created it between our look and our mkdir.
    if (error.value() == EEXIST) {
      if (is_directory(p.c_str())) return {};
      return std::unexpected(error);
    }
    const std::filesystem::path parent = p.parent_path();
    if (error.value() != ENOENT || parent_made || parent.empty() || parent == p) {
      return std::unexpected(error);
    }
    if (auto made = make_missing(parent); !made) return made;
  }
}

// Empties the directory open as `fd` (taken over and closed here). Entries are examined
// without following links, and subdirectories are opened relative to their parent with
// O_NOFOLLOW, so a link swapped in at any moment is never entered.
Status remove_contents(int fd) {
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const std::error_code error = last_error();
    ::close(fd);
    return std::unexpected(error);
  }
  Status result;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) result = fail();
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      result = fail();
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      const int child =
          ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        result = fail();
        break;
      }
      if (result = remove_contents(child); !result) break;
      if (::unlinkat(fd, entry->d_name, AT_REMOVEDIR) != 0) {
        result = fail();
        break;
      }
    } else if (::unlinkat(fd, entry->d_name, 0) != 0) {
      result = fail();
      break;
    }
  }
  ::closedir(listing);
  return result;
}

}  // namespace

bool exists(const std::filesystem::path& p) noexcept {
  PLATFORM_FS_FAULT_ABSENT(p);
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::expected<std::uint64_t, std::error_code> file_size(const std::filesystem::path& p) noexcept {
  PLATFORM_FS_FAULT(file_size, p);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return fail();
  return static_cast<std::uint64_t>(st.st_size);
}

Status create_directories(const std::filesystem::path& p) {
  PLATFORM_FS_FAULT(create_directories, p);
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    // Something else has the name; let mkdir state the system's own error for it.
    if (::mkdir(p.c_str(), directory_mode) != 0) return fail();
    return {};
  }
  if (errno != ENOENT) return fail();
  return make_missing(p);
}

Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  PLATFORM_FS_FAULT(rename_replacing, from, to);
  if (::rename(from.c_str(), to.c_str()) != 0) return fail();
  return {};
}

Status remove_file(const std::filesystem::path& p) {
  PLATFORM_FS_FAULT(remove_file, p);
  if (::unlink(p.c_str()) != 0) return fail();
  return {};
}

Status remove_tree(const std::filesystem::path& p) {
  PLATFORM_FS_FAULT(remove_tree, p);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail();
  }
  if (!S_ISDIR(st.st_mode)) return remove_file(p);
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail();
  if (auto emptied = remove_contents(fd); !emptied) return emptied;
  if (::rmdir(p.c_str()) != 0) return fail();
  return {};
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Status AppendFile::write_all(std::string_view bytes) {
  PLATFORM_FS_FAULT_BYTES(write_all, bytes);
  return write_fd(static_cast<int>(handle_), bytes);
}

Status AppendFile::close() {
  PLATFORM_FS_FAULT(close, std::filesystem::path());
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  // Not retried on EINTR: Linux has released the descriptor by then, and a retry could
  // close one that another thread has just been given.
  if (::close(fd) != 0) return fail();
  return {};
}

std::expected<AppendFile, std::error_code> open_append(const std::filesystem::path& p) {
  PLATFORM_FS_FAULT(open_append, p);
  const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, file_mode);
  if (fd < 0) return fail();
  return AppendFile(fd);
}

Status write_file(const std::filesystem::path& p, std::string_view bytes) {
  PLATFORM_FS_FAULT(write_file, p);
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, file_mode);
  if (fd < 0) return fail();
  const Status written = write_fd(fd, bytes);
  if (::close(fd) != 0 && written) return fail();
  return written;
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& p) {
  PLATFORM_FS_FAULT(read_file, p);
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail();
  std::string bytes;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::expected<std::filesystem::path, std::error_code> temp_dir() {
  PLATFORM_FS_FAULT(temp_dir, std::filesystem::path());
  // An empty TMPDIR would turn every scratch path into one relative to the working directory.
  const char* env = std::getenv("TMPDIR");
  if (env != nullptr && *env != '\0') return std::filesystem::path(env);
  return std::filesystem::path("/tmp");
}

bool temp_dir_is_shared() noexcept {
  return true;
}

Status ensure_private_directory(const std::filesystem::path& p) {
  PLATFORM_FS_FAULT(ensure_private_directory, p);
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return fail();
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return fail();
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(std::error_code(EACCES, std::system_category()));
  }
  return {};
}

std::filesystem::path from_utf8(std::string_view text) {
  return std::filesystem::path(text);
}

std::string to_utf8(const std::filesystem::path& p) {
  return p.native();
}

}  // namespace platform::fs
