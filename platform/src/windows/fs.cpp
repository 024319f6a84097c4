#include "platform/fs.hpp"

#include <windows.h>

#include <string>
#include <vector>

#include "fault_hook.hpp"
#include "platform/error.hpp"
#include "windows/wide.hpp"

namespace platform::fs {
namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// WriteFile takes a DWORD count; larger buffers go in pieces.
constexpr std::size_t max_chunk = 1u << 30;

std::unexpected<std::error_code> fail() noexcept {
  return std::unexpected(last_error());
}

HANDLE as_handle(std::intptr_t h) noexcept {
  return reinterpret_cast<HANDLE>(h);
}

bool missing(DWORD code) noexcept {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Opens `p` for metadata only, following links; directories need backup semantics.
HANDLE open_metadata(const std::filesystem::path& p) noexcept {
  return ::CreateFileW(p.c_str(), 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr);
}

Status write_handle(HANDLE h, std::string_view bytes) {
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD want = static_cast<DWORD>(left < max_chunk ? left : max_chunk);
    DWORD wrote = 0;
    if (!::WriteFile(h, next, want, &wrote, nullptr)) return fail();
    if (wrote == 0) return std::unexpected(write_zero_error());
    next += wrote;
    left -= wrote;
  }
  return {};
}

bool is_a_directory(const std::filesystem::path& p) noexcept {
  const DWORD attributes = ::GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates `p` after whichever of its ancestors are missing.
Status make_missing(const std::filesystem::path& p) {
  for (bool parent_made = false;; parent_made = true) {
    if (::CreateDirectoryW(p.c_str(), nullptr)) return {};
    const std::error_code error = last_error();
    const DWORD code = static_cast<DWORD>(error.value());
    // Another thread or process may have created it between our look and our call.
    if (code == ERROR_ALREADY_EXISTS) {
      if (is_a_directory(p)) return {};
      return std::unexpected(error);
    }
    const std::filesystem::path parent = p.parent_path();
    if (code != ERROR_PATH_NOT_FOUND || parent_made || parent.empty() || parent == p ||
        parent == p.root_path()) {
      return std::unexpected(error);
    }
    if (auto made = make_missing(parent); !made) return made;
  }
}

// A link or junction is removed as the entry it is; its target is never entered.
Status remove_entry(const std::filesystem::path& p, DWORD attributes);

Status remove_contents(const std::filesystem::path& dir) {
  struct Entry {
    std::wstring name;
    DWORD attributes;
  };
  // Listed whole before anything is removed, so removal cannot disturb the listing.
  std::vector<Entry> entries;
  WIN32_FIND_DATAW data;
  const std::filesystem::path pattern = dir / L"*";
  HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return fail();
  for (;;) {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") {
      entries.push_back({std::wstring(name), data.dwFileAttributes});
    }
    if (!::FindNextFileW(find, &data)) {
      const std::error_code error = last_error();
      ::FindClose(find);
      if (static_cast<DWORD>(error.value()) != ERROR_NO_MORE_FILES) return std::unexpected(error);
      break;
    }
  }
  for (const Entry& entry : entries) {
    if (auto removed = remove_entry(dir / entry.name, entry.attributes); !removed) return removed;
  }
  return {};
}

Status remove_entry(const std::filesystem::path& p, DWORD attributes) {
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && directory) {
    if (auto emptied = remove_contents(p); !emptied) return emptied;
  }
  if (directory) {
    if (!::RemoveDirectoryW(p.c_str())) return fail();
  } else if (!::DeleteFileW(p.c_str())) {
    return fail();
  }
  return {};
}

}  // namespace

bool exists(const std::filesystem::path& p) noexcept {
  PLATFORM_FS_FAULT_ABSENT(p);
  HANDLE h = open_metadata(p);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

std::expected<std::uint64_t, std::error_code> file_size(const std::filesystem::path& p) noexcept {
  PLATFORM_FS_FAULT(file_size, p);
  HANDLE h = open_metadata(p);
  if (h == INVALID_HANDLE_VALUE) return fail();
  FILE_STANDARD_INFO info;
  if (!::GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info)) {
    const std::error_code error = last_error();
    ::CloseHandle(h);
    return std::unexpected(error);
  }
  ::CloseHandle(h);
  return static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
}

Status create_directories(const std::filesystem::path& p) {
  PLATFORM_FS_FAULT(create_directories, p);
  const DWORD attributes = ::GetFileAttributesW(p.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    // Something else has the name; let the system state its own error for it.
    if (!::CreateDirectoryW(p.c_str(), nullptr)) return fail();
    return {};
  }
  const std::error_code error = last_error();
  if (!missing(static_cast<DWORD>(error.value()))) return std::unexpected(error);
  return make_missing(p);
}

Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  PLATFORM_FS_FAULT(rename_replacing, from, to);
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return fail();
  return {};
}

Status remove_file(const std::filesystem::path& p) {
  PLATFORM_FS_FAULT(remove_file, p);
  if (!::DeleteFileW(p.c_str())) return fail();
  return {};
}

Status remove_tree(const std::filesystem::path& p) {
  PLATFORM_FS_FAULT(remove_tree, p);
  const DWORD attributes = ::GetFileAttributesW(p.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const std::error_code error = last_error();
    if (missing(static_cast<DWORD>(error.value()))) return {};
    return std::unexpected(error);
  }
  return remove_entry(p, attributes);
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::CloseHandle(as_handle(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (handle_ != -1) ::CloseHandle(as_handle(handle_));
}

Status AppendFile::write_all(std::string_view bytes) {
  PLATFORM_FS_FAULT_BYTES(write_all, bytes);
  return write_handle(as_handle(handle_), bytes);
}

Status AppendFile::close() {
  PLATFORM_FS_FAULT(close, std::filesystem::path());
  HANDLE h = as_handle(handle_);
  handle_ = -1;
  // The empty value is also the current-process pseudo-handle, which CloseHandle accepts.
  if (h == INVALID_HANDLE_VALUE) {
    return std::unexpected(std::error_code(ERROR_INVALID_HANDLE, std::system_category()));
  }
  if (!::CloseHandle(h)) return fail();
  return {};
}

std::expected<AppendFile, std::error_code> open_append(const std::filesystem::path& p) {
  PLATFORM_FS_FAULT(open_append, p);
  // Append data without write data: every write lands at the end of the file.
  constexpr DWORD access =
      FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | READ_CONTROL | SYNCHRONIZE;
  HANDLE h = ::CreateFileW(p.c_str(), access, share_all, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail();
  return AppendFile(reinterpret_cast<std::intptr_t>(h));
}

Status write_file(const std::filesystem::path& p, std::string_view bytes) {
  PLATFORM_FS_FAULT(write_file, p);
  HANDLE h = ::CreateFileW(p.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail();
  const Status written = write_handle(h, bytes);
  if (!::CloseHandle(h) && written) return fail();
  return written;
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& p) {
  PLATFORM_FS_FAULT(read_file, p);
  HANDLE h = ::CreateFileW(p.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail();
  std::string bytes;
  char chunk[16384];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h, chunk, sizeof chunk, &got, nullptr)) {
      const std::error_code error = last_error();
      ::CloseHandle(h);
      return std::unexpected(error);
    }
    if (got == 0) break;
    bytes.append(chunk, got);
  }
  ::CloseHandle(h);
  return bytes;
}

std::expected<std::filesystem::path, std::error_code> temp_dir() {
  PLATFORM_FS_FAULT(temp_dir, std::filesystem::path());
  // GetTempPath2W (newer systems) keeps processes running as SYSTEM out of the shared
  // Windows\Temp; neither the mingw-w64 headers nor Wine 8 have it, so it is looked up.
  using GetTempPathFn = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const GetTempPathFn get_temp_path = [] {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel != nullptr ? ::GetProcAddress(kernel, "GetTempPath2W") : nullptr;
    return found != nullptr ? reinterpret_cast<GetTempPathFn>(reinterpret_cast<void*>(found))
                            : &::GetTempPathW;
  }();
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = get_temp_path(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return fail();
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    // Too small: the length returned is the size needed, terminator included.
    buffer.resize(length);
  }
}

bool temp_dir_is_shared() noexcept {
  return false;
}

Status ensure_private_directory(const std::filesystem::path& p) {
  PLATFORM_FS_FAULT(ensure_private_directory, p);
  return platform::fs::create_directories(p);
}

std::filesystem::path from_utf8(std::string_view text) {
  return std::filesystem::path(windows::to_wide(text));
}

std::string to_utf8(const std::filesystem::path& p) {
  return windows::to_utf8(p.native());
}

}  // namespace platform::fs
