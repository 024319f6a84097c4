#pragma once
// What a rename with POSIX semantics asks of SetFileInformationByHandle: the class
// FileRenameInfoEx and FILE_RENAME_INFO as it reads it, flags where FileRenameInfo has a
// BOOLEAN. Made apart from the call, so that its layout is tested where the system refuses the
// class (Wine 8).

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

namespace platform::windows {

// FileRenameInfoEx and its flags, which the mingw-w64 headers declare only for target versions
// newer than the one the build names.
inline constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
inline constexpr DWORD rename_replace_if_exists = 0x1;
inline constexpr DWORD rename_posix_semantics = 0x2;

struct RenameInfoEx {
  DWORD flags;
  HANDLE root_directory;
  DWORD file_name_length;  // in bytes, without the NUL
  WCHAR file_name[1];
};
static_assert(offsetof(RenameInfoEx, file_name) == offsetof(FILE_RENAME_INFO, FileName));

struct RenameRequest {
  FILE_INFO_BY_HANDLE_CLASS kind = file_rename_info_ex;
  std::unique_ptr<unsigned char[]> info;  // null when there was no memory for it
  DWORD size = 0;                         // of `info`, in bytes
};

/// The request that renames an entry to `to`, a NUL-terminated path, replacing an entry that
/// has that name.
[[nodiscard]] inline RenameRequest rename_request(const wchar_t* to) noexcept {
  RenameRequest request;
  const std::size_t length = std::wcslen(to);
  const std::size_t size = offsetof(RenameInfoEx, file_name) + (length + 1) * sizeof(WCHAR);
  // Made with new, whose storage suits any object's alignment.
  request.info.reset(new (std::nothrow) unsigned char[size]);
  if (!request.info) return request;
  auto* info = reinterpret_cast<RenameInfoEx*>(request.info.get());
  info->flags = rename_replace_if_exists | rename_posix_semantics;
  info->root_directory = nullptr;
  info->file_name_length = static_cast<DWORD>(length * sizeof(WCHAR));
  std::memcpy(info->file_name, to, (length + 1) * sizeof(WCHAR));
  request.size = static_cast<DWORD>(size);
  return request;
}

}  // namespace platform::windows
