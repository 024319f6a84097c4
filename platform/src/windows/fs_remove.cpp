// Windows: the file steps of os.hpp that take names away (rename, delete, the removal of
// trees), over wide paths given through SystemPath.
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "os.hpp"
#include "platform/error.hpp"
#include "posix_semantics.hpp"
#include "reparse_kind.hpp"
#include "windows/fs_common.hpp"
#include "windows/handles.hpp"
#include "windows/rename_request.hpp"

namespace platform::os {
namespace {

using windows_fs::attributes_of;
using windows_fs::fail;
using windows_fs::share_all;
using windows_fs::SystemPath;

// Opens `p` itself (a link, not its target) with DELETE access and sets the `size` bytes of
// `info` of class `kind` on it: 0, or the system's error of the failing call.
DWORD set_on_entry(const wchar_t* p, DWORD flags, FILE_INFO_BY_HANDLE_CLASS kind, void* info,
                   DWORD size) noexcept {
  HANDLE h = ::CreateFileW(p, DELETE, share_all, nullptr, OPEN_EXISTING,
                           flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  const DWORD error = ::SetFileInformationByHandle(h, kind, info, size) ? 0 : ::GetLastError();
  ::CloseHandle(h);
  return error;
}

// FileDispositionInfoEx and its flags, which the mingw-w64 headers declare only for target
// versions newer than the one the build names.
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD disposition_delete = 0x1;
constexpr DWORD disposition_posix_semantics = 0x2;
constexpr DWORD disposition_ignore_read_only = 0x10;
struct DispositionInfoEx {
  DWORD flags;
};

// Renames the entry `from` itself to `to` in one step, replacing an existing `to` with POSIX
// semantics: 0, or the system's error of the failing call.
DWORD rename_posix(const wchar_t* from, const wchar_t* to) noexcept {
  const windows::RenameRequest request = windows::rename_request(to);
  if (!request.info) return ERROR_NOT_ENOUGH_MEMORY;
  return set_on_entry(from, FILE_FLAG_BACKUP_SEMANTICS, request.kind, request.info.get(),
                      request.size);
}

// Deletes the entry itself (a link, not its target) by the disposition that ignores the
// read-only attribute. Systems before Windows 10 1809 lack it, some file systems (FAT) refuse
// its POSIX semantics, and Wine 8 refuses the class with ERROR_INVALID_PARAMETER.
bool delete_ignoring_read_only(const std::filesystem::path& p) noexcept {
  DispositionInfoEx info{disposition_delete | disposition_posix_semantics |
                         disposition_ignore_read_only};
  return set_on_entry(SystemPath(p.c_str()).c_str(), FILE_FLAG_BACKUP_SEMANTICS,
                      file_disposition_info_ex, &info, sizeof info) == 0;
}

// The usual deletion, with the read-only attribute cleared for it and put back when it fails,
// so that a failed removal leaves the entry as it was.
Status delete_clearing_read_only(const std::filesystem::path& given, Kind kind) {
  const SystemPath p(given.c_str());
  const auto attributes = attributes_of(given);
  if (!attributes) return std::unexpected(attributes.error());
  // A link's attributes are left alone, lest the change reach its target.
  const bool clear = (*attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
                     (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  if (clear) {
    // No attribute at all would mean "leave them as they are".
    const DWORD cleared = *attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (!::SetFileAttributesW(p.c_str(), cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL)) {
      return fail();
    }
  }
  const bool removed =
      kind == Kind::other ? ::DeleteFileW(p.c_str()) != 0 : ::RemoveDirectoryW(p.c_str()) != 0;
  if (removed) return {};
  const std::error_code error = last_error();
  if (clear) static_cast<void>(::SetFileAttributesW(p.c_str(), *attributes));
  return std::unexpected(error);
}

}  // namespace

// A directory listed whole when opened, so that removals cannot disturb the listing; its
// entries are reached by their paths.
class Directory {
 public:
  struct Listed {
    std::wstring name;
    Kind kind;
  };
  std::filesystem::path path;
  std::vector<Listed> entries;
  std::size_t next = 0;
  // False once set aside: listed again when next asked, so that the new listing comes after
  // whatever its taker removes first.
  bool listed = true;
};

void CloseDirectory::operator()(Directory* d) const noexcept {
  delete d;
}

Status rename(fs::NativePath from, fs::NativePath to) noexcept {
  const SystemPath source(from.c_str());
  const SystemPath target(to.c_str());
  return detail::posix_first(
      [&]() -> DWORD { return rename_posix(source.c_str(), target.c_str()); },
      [&]() -> Status {
        if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
          return fail();
        }
        return {};
      });
}

Status delete_file(fs::NativePath p) noexcept {
  const SystemPath path(p.c_str());
  DispositionInfoEx info{disposition_delete | disposition_posix_semantics};
  return detail::posix_first(
      [&]() -> DWORD {
        return set_on_entry(path.c_str(), 0, file_disposition_info_ex, &info, sizeof info);
      },
      [&]() -> Status {
        if (!::DeleteFileW(path.c_str())) return fail();
        return {};
      });
}

Status list(Directory& dir) {
  WIN32_FIND_DATAW data;
  const std::filesystem::path pattern = dir.path / L"*";
  const HANDLE first = ::FindFirstFileW(SystemPath(pattern.c_str()).c_str(), &data);
  if (first == INVALID_HANDLE_VALUE) return fail();
  const windows::FindHandle find(first);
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

Result<DirectoryPtr> open_directory(const std::filesystem::path& p) {
  DirectoryPtr dir(new Directory{p, {}, 0, true});
  if (auto listed = list(*dir); !listed) return std::unexpected(listed.error());
  return dir;
}

Result<DirectoryPtr> open_child(Directory& parent, const Entry& entry) {
  return open_directory(parent.path / entry.name);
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
  return remove(parent.path / entry.name, entry.kind);
}

Status remove(const std::filesystem::path& p, Kind kind) {
  // Where the disposition fails, for want of it or for any other reason, the usual deletion
  // says why in its own words.
  if (delete_ignoring_read_only(p)) return {};
  return delete_clearing_read_only(p, kind);
}

}  // namespace platform::os
