#pragma once
// File services. Every failure is the system's error code of the failing call, unchanged.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::fs {

using Status = std::expected<void, std::error_code>;

/// A path as the system takes it: NUL-terminated text of the platform's own characters. A
/// path value converts to one; a caller that forms many names in one buffer (the logger's
/// archive names) passes the buffer instead of making a path value of each.
class NativePath {
 public:
  using value_type = std::filesystem::path::value_type;
  // NOLINTNEXTLINE(google-explicit-constructor): every path is one, as a call's argument.
  NativePath(const std::filesystem::path& p) noexcept : text_(p.c_str()) {}
  explicit NativePath(const value_type* text) noexcept : text_(text) {}
  [[nodiscard]] const value_type* c_str() const noexcept { return text_; }

 private:
  const value_type* text_;
};

/// True when the metadata query (following links) succeeds; any failure counts as absence.
[[nodiscard]] bool exists(NativePath p) noexcept;

/// Size in bytes from a metadata query that follows links.
[[nodiscard]] std::expected<std::uint64_t, std::error_code> file_size(NativePath p) noexcept;

/// Creates `p` and its missing ancestors. An existing directory is success, also one that
/// another thread or process creates at the same moment. When `p` already exists this costs
/// one metadata query.
[[nodiscard]] Status create_directories(const std::filesystem::path& p);

/// Renames `from` to `to` within a file system, replacing an existing `to`; never copies. On
/// Windows `from` itself is renamed, through a handle on it that follows no link, and a name
/// that proves to lead elsewhere (a Unix symbolic link under Wine) fails with the system's
/// error 681 (stopped on a symbolic link), moving nothing.
[[nodiscard]] Status rename_replacing(NativePath from, NativePath to);

/// Deletes one file (not a directory). On Windows the name itself is deleted, through a handle
/// on it that follows no link, and a name that proves to lead elsewhere (a Unix symbolic link
/// under Wine) fails with the system's error 681 (stopped on a symbolic link), deleting
/// nothing. Where the system lacks POSIX semantics the file is first renamed to its name with
/// ".deleted-" and 16 hexadecimal digits added, so that its name is free at once even while
/// another program holds it; the new name goes when that program closes it.
[[nodiscard]] Status remove_file(NativePath p);

/// A file held open so that its rename cannot be refused later (hold_for_rename); it holds
/// nothing on POSIX or where the file was missing. Closed by its destructor.
class RenameHold {
 public:
  RenameHold(RenameHold&& other) noexcept;
  RenameHold& operator=(RenameHold&& other) = delete;
  RenameHold(const RenameHold&) = delete;
  RenameHold& operator=(const RenameHold&) = delete;
  ~RenameHold();

 private:
  friend std::expected<RenameHold, std::error_code> hold_for_rename(NativePath);
  friend Status rename_replacing(NativePath, NativePath, RenameHold&);
  explicit RenameHold(std::intptr_t handle) noexcept : handle_(handle) {}
  std::intptr_t handle_;
};

/// Makes sure before anything else changes that `p` can be renamed later: on Windows `p` itself
/// is opened for deletion, sharing everything, and the system's error is returned while another
/// program holds it without delete sharing (32, a sharing violation); a missing `p` holds
/// nothing, and a name that leads elsewhere fails as rename_replacing does. On POSIX, where no
/// program's open refuses a rename, it makes no system call.
/// Not a fault-injection point: it is no operation of its own on POSIX.
[[nodiscard]] std::expected<RenameHold, std::error_code> hold_for_rename(NativePath p);

/// rename_replacing, through `hold` where it holds `from` (Windows), else by name.
[[nodiscard]] Status rename_replacing(NativePath from, NativePath to, RenameHold& hold);

/// Deletes `p` and everything below it. A link (or junction) met on the way is removed
/// itself; its target is never entered. A directory below `p` on another mounted file system
/// (POSIX: a mount point, a bind mount too) is never entered either: the removal fails there
/// with "device or resource busy" before anything below it is deleted. A missing `p` is
/// success. Any depth of tree is removed with a bounded stack and a bounded number of open
/// directories.
[[nodiscard]] Status remove_tree(const std::filesystem::path& p);

/// What open_append does with the bytes a file already holds.
enum class Existing {
  kept,     ///< the file is appended to as it is
  emptied,  ///< a file on a disk is emptied first; a device, FIFO or pipe is written as it is
};

/// An open file handle for appending; closed by its destructor or by close().
class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  /// Writes every byte at the end of the file: interrupted writes are retried, partial ones
  /// continue, and a write that accepts no byte fails with write_zero_error().
  [[nodiscard]] Status write_all(std::string_view bytes);
  /// Closes the handle; a failure of the close itself is returned.
  [[nodiscard]] Status close();
  /// The system's handle (a file descriptor, or a HANDLE on Windows), still owned by this
  /// object; -1 when it holds none.
  [[nodiscard]] std::intptr_t native_handle() const noexcept { return handle_; }

 private:
  friend std::expected<AppendFile, std::error_code> open_append(const std::filesystem::path&,
                                                                Existing);
  explicit AppendFile(std::intptr_t handle) noexcept : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

/// Opens `p` append-only, creating it when absent; a file it names is opened once, and with
/// Existing::emptied a file on a disk is emptied through that open (a device, FIFO or pipe
/// never is). The handle gives no right to read; others may read, write, rename and delete
/// the file while it is open. The first failing step's error otherwise, with nothing left open.
[[nodiscard]] std::expected<AppendFile, std::error_code> open_append(
    const std::filesystem::path& p, Existing existing = Existing::kept);

/// Creates `p`, or empties it when it exists, and writes exactly `bytes` to it.
[[nodiscard]] Status write_file(const std::filesystem::path& p, std::string_view bytes);

/// Reads the whole file as bytes.
[[nodiscard]] std::expected<std::string, std::error_code> read_file(const std::filesystem::path& p);

/// The current user's temporary directory.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> temp_dir();

/// True where the temporary directory is shared between users (POSIX's /tmp), so that a
/// folder of our own in it must be claimed with ensure_private_directory before use; false
/// where it is the user's own (Windows).
[[nodiscard]] bool temp_dir_is_shared() noexcept;

/// Makes sure `p` is a directory that only the current user controls: on POSIX it is created
/// with mode 0700 when missing, after its missing ancestors, which get the mode
/// create_directories gives, and an existing directory of the current user's is given mode
/// 0700; `p` in a folder that others may write to without the sticky bit, and an existing `p`
/// that is a link or is not owned by the current user, fail with "permission denied", and
/// anything else of the user's that is no directory with the system's error (not a
/// directory). On Windows it is created with its missing ancestors.
[[nodiscard]] Status ensure_private_directory(const std::filesystem::path& p);

/// What became of a hold on a directory.
enum class Hold {
  taken,  ///< this process holds it now, until it ends
  busy,   ///< another process held it all the time this one waited
};

/// Holds `dir` against other processes that hold it this way, until this process ends, and
/// adds nothing to it: an advisory lock on the directory's own descriptor on POSIX (a link in
/// its place fails), on Windows a named object in the global namespace named after the user
/// and the directory's volume and file id (whatever name leads there, for that user alone).
/// `dir` must exist: else "not found". While another process holds it, waits up to
/// `patience`. A process that asks twice for one directory waits for itself: ask once.
[[nodiscard]] std::expected<Hold, std::error_code> hold_until_exit(
    const std::filesystem::path& dir, std::chrono::milliseconds patience);

/// A path from UTF-8 text (the program's texts are UTF-8 on every platform).
[[nodiscard]] std::filesystem::path from_utf8(std::string_view text);

/// The path as UTF-8 text.
[[nodiscard]] std::string to_utf8(const std::filesystem::path& p);

}  // namespace platform::fs
