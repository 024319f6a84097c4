#pragma once
// What a rename through a handle asks of SetFileInformationByHandle: FILE_RENAME_INFO as the
// classes FileRenameInfoEx (flags) and FileRenameInfo (a BOOLEAN in the low byte of those
// flags) read it. Made apart from the call, so that its layout is tested where the system
// refuses the class with POSIX semantics (Wine 8).

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

namespace platform::windows {

// FileRenameInfoEx by its documented number. The mingw-w64 10 headers declare it (and
// FileDispositionInfoEx) only where _WIN32_WINNT >= 0x0A000002, which no _WIN32_WINNT value
// reaches (the newest is 0x0A00), and without them number the classes after it two lower
// (FileCaseSensitiveInfo comes out as 21, not 23): no enumerator after FileIdExtdDirectoryInfo
// is taken from the headers.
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
static_assert(sizeof(RenameInfoEx) == sizeof(FILE_RENAME_INFO));
// The NUL fits in the size the documentation's examples pass.
static_assert(offsetof(RenameInfoEx, file_name) + sizeof(WCHAR) <= sizeof(RenameInfoEx));

/// How a rename treats an entry that already has the new name.
enum class RenameMode {
  posix_replacing,    ///< FileRenameInfoEx: replaces it, also while another process holds it
  classic_replacing,  ///< FileRenameInfo: replaces it unless another process holds it
  classic_keeping,    ///< FileRenameInfo: fails, leaving it
};

struct RenameRequest {
  FILE_INFO_BY_HANDLE_CLASS kind = file_rename_info_ex;
  std::unique_ptr<unsigned char[]> info;  // null when there was no memory for it
  DWORD size = 0;                         // of `info`, in bytes
};

/// The request that renames an entry to `to`, a NUL-terminated path, as `mode` says; its size
/// is sizeof(FILE_RENAME_INFO) + FileNameLength, as Microsoft's examples compute it. Without
/// memory for it, `info` is null.
[[nodiscard]] inline RenameRequest rename_request(const wchar_t* to, RenameMode mode) noexcept {
  RenameRequest request;
  const std::size_t length = std::wcslen(to);
  const std::size_t size = sizeof(RenameInfoEx) + length * sizeof(WCHAR);
  // Made with new, whose storage suits any object's alignment; zeroed, so that the bytes
  // after the BOOLEAN of the classic class and the padding hold nothing stale.
  request.info.reset(new (std::nothrow) unsigned char[size]());
  if (!request.info) return request;
  auto* info = reinterpret_cast<RenameInfoEx*>(request.info.get());
  switch (mode) {
    case RenameMode::posix_replacing:
      info->flags = rename_replace_if_exists | rename_posix_semantics;
      break;
    case RenameMode::classic_replacing:
      request.kind = FileRenameInfo;
      info->flags = rename_replace_if_exists;  // ReplaceIfExists = TRUE, in the low byte
      break;
    case RenameMode::classic_keeping:
      request.kind = FileRenameInfo;
      info->flags = 0;
      break;
  }
  info->root_directory = nullptr;
  info->file_name_length = static_cast<DWORD>(length * sizeof(WCHAR));
  std::memcpy(info->file_name, to, (length + 1) * sizeof(WCHAR));
  request.size = static_cast<DWORD>(size);
  return request;
}

}  // namespace platform::windows
