#pragma once
// The small steps each operating system provides (posix/*.cpp, windows/*.cpp) to the services
// that are written once over them (fs.cpp, thread.cpp). Each step fails with the system's own
// error code of its failing call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "owned.hpp"
#include "platform/fs.hpp"

namespace platform::os {

template <typename T>
using Result = std::expected<T, std::error_code>;
using Status = std::expected<void, std::error_code>;

// ---- Open files -------------------------------------------------------------------------

/// A file descriptor or a HANDLE, as AppendFile keeps it.
using Handle = std::intptr_t;
inline constexpr Handle no_handle = -1;

/// Opens `p` for reading.
[[nodiscard]] Result<Handle> open_for_reading(const std::filesystem::path& p);
/// Creates `p`, or empties it when it exists, for writing.
[[nodiscard]] Result<Handle> open_for_replacing(const std::filesystem::path& p);
/// Opens `p` as open_append promises: append-only, created when absent, never inherited, and
/// with `empty_a_file` a file on a disk emptied through the one open.
[[nodiscard]] Result<Handle> open_for_appending(const std::filesystem::path& p, bool empty_a_file);

/// One write of a prefix of `bytes` (as much as one call takes); the count written.
[[nodiscard]] Result<std::size_t> write_some(Handle h, std::string_view bytes) noexcept;
/// One read into `buffer`; the count read, 0 at the end of the file.
[[nodiscard]] Result<std::size_t> read_some(Handle h, std::span<char> buffer) noexcept;
/// Closes `h`; no_handle is an error, not another handle.
[[nodiscard]] Status close(Handle h) noexcept;

struct HandleKind {
  using Value = Handle;
  static constexpr Handle none = no_handle;
  static bool holds(Handle h) noexcept { return h != no_handle; }
  static void give_back(Handle h) noexcept { static_cast<void>(close(h)); }
};
/// A handle of the steps above, closed once by close(), whose error it drops: where that error
/// counts (a file written), the handle is released and closed by the caller.
using OwnedHandle = detail::Owned<HandleKind>;

// ---- One name ---------------------------------------------------------------------------

/// Whether the system's metadata query of `p`, which follows links, succeeds.
[[nodiscard]] bool query_succeeds(fs::NativePath p) noexcept;
/// The size in bytes of what `p` names, by a metadata query that follows links.
[[nodiscard]] Result<std::uint64_t> size_of(fs::NativePath p) noexcept;
/// Renames `from` to `to` within a file system, replacing an existing `to`.
[[nodiscard]] Status rename(fs::NativePath from, fs::NativePath to) noexcept;
/// Deletes the file `p` (not a directory); on Windows through a handle on `p` itself, and
/// never when that handle is not the entry `p` names in its folder.
[[nodiscard]] Status delete_file(fs::NativePath p) noexcept;
/// Opens `p` itself so that no other program's open can refuse its rename later, as
/// hold_for_rename promises: no_handle where `p` is missing, and on POSIX always, with no call.
[[nodiscard]] Result<Handle> open_for_rename(fs::NativePath p) noexcept;
/// Renames `from`, which `held` (from open_for_rename) is open on, to `to` as rename does;
/// by name where `held` is no_handle.
[[nodiscard]] Status rename_held(Handle held, fs::NativePath from, fs::NativePath to) noexcept;

// ---- What is at a path ------------------------------------------------------------------

enum class Kind {
  missing,
  directory,
  // A junction or directory link (Windows): removed as a directory, never entered.
  directory_link,
  // A file, a link that is not a directory link, or anything else.
  other,
};

/// The system's usual metadata query of `p`: stat() on POSIX, which follows links, and the
/// attributes on Windows. Only missing, directory or other.
[[nodiscard]] Result<Kind> look_up(const std::filesystem::path& p);
/// What `p` itself is; a link is not followed.
[[nodiscard]] Result<Kind> look_at(const std::filesystem::path& p);

// ---- Creating directories ---------------------------------------------------------------

/// Creates the one directory `p`.
[[nodiscard]] Status make_directory(const std::filesystem::path& p);
/// The error of make_directory when something already has the name.
[[nodiscard]] bool already_exists(const std::error_code& ec) noexcept;
/// The error of make_directory when the parent of the name is missing.
[[nodiscard]] bool parent_missing(const std::error_code& ec) noexcept;

/// Creates the one directory `p` for the current user alone: mode 0700 on POSIX; on Windows
/// the directory takes the rights of the user's own temporary directory it is made in.
[[nodiscard]] Status make_private_directory(const std::filesystem::path& p);
/// Makes sure that the existing `p` is a directory that only the current user controls, as
/// ensure_private_directory promises.
[[nodiscard]] Status claim_private_directory(const std::filesystem::path& p);

// ---- The user's temporary directory and the texts of paths ------------------------------

/// The current user's temporary directory, by the system's usual lookup.
[[nodiscard]] Result<std::filesystem::path> user_temp_dir();
/// True where that directory is shared between users.
[[nodiscard]] bool temp_dir_is_shared() noexcept;
/// A path from UTF-8 text.
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);
/// The path as UTF-8 text.
[[nodiscard]] std::string utf8_of(const std::filesystem::path& p);

// ---- Removing trees ---------------------------------------------------------------------

/// An open directory whose entries are listed, opened and removed through it.
class Directory;
struct CloseDirectory {
  void operator()(Directory* d) const noexcept;
};
using DirectoryPtr = std::unique_ptr<Directory, CloseDirectory>;

/// One entry of a listing; its name lives until the next call for its directory.
struct Entry {
  const std::filesystem::path::value_type* name;
  Kind kind;  // missing when it went between the listing and the look at it
};

/// Opens the directory `p` itself; a link in its place fails.
[[nodiscard]] Result<DirectoryPtr> open_directory(const std::filesystem::path& p);
/// Opens the directory `entry` of `parent`; a link swapped in for it fails, and so does a
/// directory on another mounted file system than `parent` (POSIX: EBUSY, as for a mount point).
[[nodiscard]] Result<DirectoryPtr> open_child(Directory& parent, const Entry& entry);
/// The next entry but "." and "..", or nothing at the end of the listing.
[[nodiscard]] Result<std::optional<Entry>> next_entry(Directory& dir);
/// Lets go of what `dir` holds of the system (its descriptor), keeping what it takes to open it
/// again with take_up.
[[nodiscard]] Status set_aside(Directory& dir);
/// Opens `dir`, set aside before, again through `child`, a directory opened from it; its
/// listing starts over. Fails when what holds `child` now is not `dir` (POSIX).
[[nodiscard]] Status take_up(Directory& dir, Directory& child);
/// Removes `entry` of `parent`; a directory must be empty by then.
[[nodiscard]] Status remove_child(Directory& parent, const Entry& entry);
/// Removes `p`, which look_at found to be `kind`; a directory must be empty by then.
[[nodiscard]] Status remove(const std::filesystem::path& p, Kind kind);

// ---- Holding a directory -------------------------------------------------------------

/// Holds `dir` as hold_until_exit promises, waiting at most `patience`, each system its own way.
[[nodiscard]] Result<fs::Hold> hold_until_exit(const std::filesystem::path& dir,
                                               std::chrono::milliseconds patience);

// ---- Threads ----------------------------------------------------------------------------

/// Starts a detached thread with at least `stack_size` bytes of stack that calls
/// run_thread(start).
[[nodiscard]] Status start_detached_thread(std::size_t stack_size, void* start);
/// Names the calling thread where the system keeps thread names.
void set_own_thread_name(const std::string& name) noexcept;

// ---- Written once, for the steps above --------------------------------------------------

/// What every started thread runs (thread.cpp).
void run_thread(void* start);
/// Creates `p` and its missing ancestors, as create_directories does, without its fault hook
/// (fs.cpp).
[[nodiscard]] Status make_directories(const std::filesystem::path& p);

}  // namespace platform::os
