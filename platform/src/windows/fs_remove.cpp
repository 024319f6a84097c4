// Windows: the file steps of os.hpp that take names away (rename, delete, the removal of
// trees), over wide paths given through SystemPath.
//
// A name is deleted through a handle on the entry itself, opened without following a link, and
// only once that handle proves to be the entry that its folder lists under the name: under
// Wine a Unix symbolic link is listed as what it leads to, with no reparse point, and a handle
// opened through it is on its target, which must never be deleted in its place.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os.hpp"
#include "platform/error.hpp"
#include "rules/halves.hpp"
#include "rules/posix_semantics.hpp"
#include "rules/reparse_kind.hpp"
#include "windows/fs_common.hpp"
#include "windows/handles.hpp"
#include "windows/rename_request.hpp"
#include "windows/wide.hpp"

namespace platform::os {
namespace {

using windows::RenameMode;
using windows_fs::fail;
using windows_fs::share_all;
using windows_fs::SystemPath;

// "The create operation stopped after reaching a symbolic link"; missing from the mingw-w64
// headers. The answer where the system cannot take a link's name without its target.
constexpr DWORD error_stopped_on_symlink = 681;

// FileDispositionInfoEx and its flags by their documented numbers, for the reason given for
// FileRenameInfoEx in rename_request.hpp.
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD disposition_delete = 0x1;
constexpr DWORD disposition_posix_semantics = 0x2;
constexpr DWORD disposition_ignore_read_only = 0x10;
struct DispositionInfoEx {
  DWORD flags;
};

using windows::ObjectHandle;

// Opens `p` itself (a link, not its target) with `access`, sharing everything.
Result<ObjectHandle> open_entry(const wchar_t* p, DWORD access, DWORD flags) noexcept {
  ObjectHandle h(::CreateFileW(p, access, share_all, nullptr, OPEN_EXISTING,
                               flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return fail();
  return h;
}

// Sets the `size` bytes of `info` of class `kind` on `h`: nothing, or the system's error.
std::optional<std::uint32_t> set_info(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, void* info,
                                      DWORD size) noexcept {
  if (::SetFileInformationByHandle(h, kind, info, size)) return std::nullopt;
  return ::GetLastError();
}

// Renames what `h` is open on to `to` as `mode` says: nothing, or the system's error.
std::optional<std::uint32_t> ask_rename(HANDLE h, const wchar_t* to, RenameMode mode) noexcept {
  const windows::RenameRequest request = windows::rename_request(to, mode);
  if (!request.info) return ERROR_NOT_ENOUGH_MEMORY;
  return set_info(h, request.kind, request.info.get(), request.size);
}

Status as_status(std::optional<std::uint32_t> error) noexcept {
  if (!error) return {};
  return std::unexpected(std::error_code(static_cast<int>(*error), std::system_category()));
}

// Renames what `h` is open on to `to`, replacing an entry of that name, with POSIX semantics
// where the system has them.
Status rename_through(HANDLE h, const wchar_t* to) noexcept {
  return detail::posix_first(
      [&] { return ask_rename(h, to, RenameMode::posix_replacing); },
      [&] { return as_status(ask_rename(h, to, RenameMode::classic_replacing)); });
}

// Who `h` is open on: its volume's serial number and its path on that volume, as the system
// resolves it (Wine, also through a Unix symbolic link). Not GetFinalPathNameByHandleW, which
// Wine 8 answers with error 234 for a path of more than MAX_PATH characters.
Result<std::wstring> identity_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION about;
  if (!::GetFileInformationByHandle(h, &about)) return fail();
  std::wstring identity;
  windows::append_hex(identity, about.dwVolumeSerialNumber, 8);
  std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(WCHAR));
  for (;;) {
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (::GetFileInformationByHandleEx(h, FileNameInfo, info, static_cast<DWORD>(buffer.size()))) {
      identity.append(info->FileName, info->FileNameLength / sizeof(WCHAR));
      return identity;
    }
    const std::error_code error = last_error();
    const std::size_t needed = offsetof(FILE_NAME_INFO, FileName) + info->FileNameLength;
    if (static_cast<DWORD>(error.value()) != ERROR_MORE_DATA || needed <= buffer.size()) {
      return std::unexpected(error);
    }
    buffer.resize(needed + sizeof(WCHAR));
  }
}

bool same_name(std::wstring_view a, std::wstring_view b) noexcept {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether `path`, an entry's identity, is `folder`'s with one of `names` added.
bool is_entry_of(std::wstring_view path, std::wstring_view folder,
                 std::initializer_list<std::wstring_view> names) noexcept {
  if (path.size() < folder.size() || !same_name(path.substr(0, folder.size()), folder)) {
    return false;
  }
  path.remove_prefix(folder.size());
  if (!folder.ends_with(L'\\')) {
    if (!path.starts_with(L'\\')) return false;
    path.remove_prefix(1);
  }
  for (const std::wstring_view name : names) {
    if (same_name(path, name)) return true;
  }
  return false;
}

// What a name leads to, opened, with its identity.
struct Opened {
  ObjectHandle handle;
  std::wstring identity;
};

// Opens the entry `p` itself, with `access`, and proves it to be the entry `name` of the folder
// whose identity is `folder`. Where the caller knows neither, the folder is opened by the path's
// parent (a link of the caller's on the way there is followed), and the name may be the one the
// path gives or the one its folder's listing gives it (a long name for a short one). Anything
// else at the name fails with error_stopped_on_symlink.
Result<Opened> open_named(const std::filesystem::path& given, DWORD access, DWORD flags,
                          const std::wstring* folder, const wchar_t* name) {
  const std::filesystem::path p = given.has_filename() ? given : given.parent_path();
  const SystemPath system(p.c_str());
  auto entry = open_entry(system.c_str(), access | FILE_READ_ATTRIBUTES, flags);
  if (!entry) return std::unexpected(entry.error());
  auto identity = identity_of(entry->get());
  if (!identity) return std::unexpected(identity.error());
  std::wstring own_folder;
  std::wstring listed_name;
  const std::filesystem::path given_name = p.filename();
  if (folder == nullptr) {
    std::filesystem::path parent = p.parent_path();
    if (parent.empty()) parent = L".";
    const SystemPath system_parent(parent.c_str());
    const ObjectHandle followed(::CreateFileW(system_parent.c_str(), FILE_READ_ATTRIBUTES,
                                              share_all, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!followed) return fail();
    auto parent_identity = identity_of(followed.get());
    if (!parent_identity) return std::unexpected(parent_identity.error());
    own_folder = std::move(*parent_identity);
    folder = &own_folder;
    // The listing is asked only where the name as given does not match (a short name).
    if (!is_entry_of(*identity, *folder, {given_name.native()})) {
      WIN32_FIND_DATAW data;
      // Only the entry's name is wanted: the search ends with the condition.
      if (!windows::FindHandle(::FindFirstFileW(system.c_str(), &data))) return fail();
      listed_name = data.cFileName;
    }
    name = listed_name.empty() ? given_name.c_str() : listed_name.c_str();
  }
  if (!is_entry_of(*identity, *folder, {name, given_name.native()})) {
    return std::unexpected(std::error_code(error_stopped_on_symlink, std::system_category()));
  }
  return Opened{std::move(*entry), std::move(*identity)};
}

// The name a file is moved to in its folder before the classic deletion: its own name with
// its file id, which no other file of the volume has while this one exists.
std::wstring aside_name(const std::filesystem::path& p, const BY_HANDLE_FILE_INFORMATION& about) {
  const std::uint64_t id = detail::from_halves(about.nFileIndexHigh, about.nFileIndexLow);
  std::wstring name = p.native() + L".deleted-";
  windows::append_hex(name, id, 16);
  return name;
}

// The classic deletion leaves the name until the last handle on the file closes, and while
// another program holds it no file can take that name (error 5). So the file is first renamed
// to a name of its own in its folder and deleted under that one, which leaves its old name
// free at once; where it cannot be renamed, it is deleted where it is.
Status delete_moved_aside(HANDLE h, const std::filesystem::path& given) {
  BY_HANDLE_FILE_INFORMATION about;
  bool moved = false;
  if (::GetFileInformationByHandle(h, &about)) {
    const std::wstring aside = aside_name(given, about);
    moved = !ask_rename(h, SystemPath(aside.c_str()).c_str(), RenameMode::classic_keeping);
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) {
    return {};
  }
  const std::error_code error = last_error();
  if (moved) {
    static_cast<void>(
        ask_rename(h, SystemPath(given.c_str()).c_str(), RenameMode::classic_keeping));
  }
  return std::unexpected(error);
}

// The usual deletion through `h`, with the read-only attribute cleared for it and put back when
// it fails, so that a failed removal leaves the entry as it was.
Status delete_clearing_read_only(HANDLE h, const std::filesystem::path& given) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return fail();
  const DWORD attributes = basic.FileAttributes;
  const SystemPath p(given.c_str());
  // A link's attributes are left alone, lest the change reach its target.
  const bool clear = (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
                     (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  if (clear) {
    // No attribute at all would mean "leave them as they are".
    const DWORD cleared = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (!::SetFileAttributesW(p.c_str(), cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL)) {
      return fail();
    }
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) {
    return {};
  }
  const std::error_code error = last_error();
  if (clear) static_cast<void>(::SetFileAttributesW(p.c_str(), attributes));
  return std::unexpected(error);
}

// Removes the entry `p`, proved as open_named proves it, through its handle: by the disposition
// that ignores the read-only attribute where the system has it (Windows 10 1809 and later on
// NTFS), else by the usual one, which says why in its own words.
Status remove_entry(const std::filesystem::path& p, const std::wstring* folder,
                    const wchar_t* name) {
  auto entry = open_named(p, DELETE, FILE_FLAG_BACKUP_SEMANTICS, folder, name);
  if (!entry) return std::unexpected(entry.error());
  HANDLE h = entry->handle.get();
  DispositionInfoEx info{disposition_delete | disposition_posix_semantics |
                         disposition_ignore_read_only};
  if (!set_info(h, file_disposition_info_ex, &info, sizeof info)) return {};
  return delete_clearing_read_only(h, p);
}

}  // namespace

// A directory listed whole when opened, so that removals cannot disturb the listing; its
// entries are reached by their paths and proved against its final path.
class Directory {
 public:
  struct Listed {
    std::wstring name;
    Kind kind;
  };
  std::filesystem::path path;
  std::wstring identity;
  std::vector<Listed> entries;
  std::size_t next = 0;
  // False once set aside: listed again when next asked, so that the new listing comes after
  // whatever its taker removes first.
  bool listed = true;
};

void CloseDirectory::operator()(Directory* d) const noexcept {
  delete d;
}

// A rename is made through a handle on the entry itself, proved as a deletion proves it: under
// Wine a rename through a Unix symbolic link would move what it leads to out of its place.
Status rename(fs::NativePath from, fs::NativePath to) noexcept {
  const auto entry = open_named(std::filesystem::path(from.c_str()), DELETE,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr, nullptr);
  if (!entry) return std::unexpected(entry.error());
  return rename_through(entry->handle.get(), SystemPath(to.c_str()).c_str());
}

Result<Handle> open_for_rename(fs::NativePath p) noexcept {
  auto entry = open_named(std::filesystem::path(p.c_str()), DELETE, FILE_FLAG_BACKUP_SEMANTICS,
                          nullptr, nullptr);
  if (!entry) {
    const auto code = static_cast<DWORD>(entry.error().value());
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return no_handle;
    return std::unexpected(entry.error());
  }
  return reinterpret_cast<Handle>(entry->handle.release());
}

Status rename_held(Handle held, fs::NativePath from, fs::NativePath to) noexcept {
  if (held == no_handle) return rename(from, to);
  return rename_through(reinterpret_cast<HANDLE>(held), SystemPath(to.c_str()).c_str());
}

Status delete_file(fs::NativePath p) noexcept {
  const std::filesystem::path given(p.c_str());
  // Without backup semantics a directory is refused (error 5), as DeleteFileW refuses it.
  const auto entry = open_named(given, DELETE, 0, nullptr, nullptr);
  if (!entry) return std::unexpected(entry.error());
  HANDLE h = entry->handle.get();
  DispositionInfoEx info{disposition_delete | disposition_posix_semantics};
  return detail::posix_first(
      [&] { return set_info(h, file_disposition_info_ex, &info, sizeof info); },
      [&] { return delete_moved_aside(h, given); });
}

Status list(Directory& dir) {
  WIN32_FIND_DATAW data;
  const std::filesystem::path pattern = dir.path / L"*";
  const windows::FindHandle find(::FindFirstFileW(SystemPath(pattern.c_str()).c_str(), &data));
  if (!find) return fail();
  for (;;) {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") {
      // A listing gives the reparse tag in dwReserved0.
      dir.entries.push_back(
          {std::wstring(name), detail::entry_kind(data.dwFileAttributes, data.dwReserved0)});
    }
    if (!::FindNextFileW(find.get(), &data)) {
      const std::error_code error = last_error();
      if (static_cast<DWORD>(error.value()) != ERROR_NO_MORE_FILES) return std::unexpected(error);
      return {};
    }
  }
}

namespace {

Result<DirectoryPtr> open_directory_named(const std::filesystem::path& p,
                                          const std::wstring* folder, const wchar_t* name) {
  auto opened = open_named(p, 0, FILE_FLAG_BACKUP_SEMANTICS, folder, name);
  if (!opened) return std::unexpected(opened.error());
  DirectoryPtr dir(new Directory{p, std::move(opened->identity), {}, 0, true});
  if (auto listed = list(*dir); !listed) return std::unexpected(listed.error());
  return dir;
}

}  // namespace

Result<DirectoryPtr> open_directory(const std::filesystem::path& p) {
  return open_directory_named(p, nullptr, nullptr);
}

Result<DirectoryPtr> open_child(Directory& parent, const Entry& entry) {
  return open_directory_named(parent.path / entry.name, &parent.identity, entry.name);
}

Result<std::optional<Entry>> next_entry(Directory& dir) {
  if (!dir.listed) {
    if (auto listed = list(dir); !listed) return std::unexpected(listed.error());
    dir.listed = true;
  }
  if (dir.next == dir.entries.size()) return std::nullopt;
  const Directory::Listed& listed = dir.entries[dir.next++];
  return Entry{listed.name.c_str(), listed.kind};
}

Status set_aside(Directory& dir) {
  dir.entries = {};
  dir.next = 0;
  dir.listed = false;
  return {};
}

Status take_up(Directory&, Directory&) {
  // Reached by its path, as every directory of the walk here, and listed when next asked.
  return {};
}

Status remove_child(Directory& parent, const Entry& entry) {
  return remove_entry(parent.path / entry.name, &parent.identity, entry.name);
}

Status remove(const std::filesystem::path& p, Kind) {
  return remove_entry(p, nullptr, nullptr);
}

}  // namespace platform::os
