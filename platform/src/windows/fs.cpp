// Windows: the file steps of os.hpp, over HANDLEs and wide paths.
#include <windows.h>

#include <string>
#include <vector>

#include "os.hpp"
#include "platform/error.hpp"
#include "windows/wide.hpp"

namespace platform::os {
namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// WriteFile takes a DWORD count; larger buffers go in pieces.
constexpr std::size_t max_chunk = 1u << 30;

std::unexpected<std::error_code> fail() noexcept {
  return std::unexpected(last_error());
}

HANDLE as_handle(Handle h) noexcept {
  return reinterpret_cast<HANDLE>(h);
}

bool missing(DWORD code) noexcept {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Opens `p` for metadata only, following links; directories need backup semantics.
HANDLE open_metadata(fs::NativePath p) noexcept {
  return ::CreateFileW(p.c_str(), 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr);
}

// No security attributes: the handle is not inherited by child processes.
Result<Handle> open_file(const std::filesystem::path& p, DWORD access, DWORD disposition) {
  HANDLE h = ::CreateFileW(p.c_str(), access, share_all, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail();
  return reinterpret_cast<Handle>(h);
}

// The entry itself, as a listing or an attribute query describes it.
Kind kind_of(DWORD attributes) noexcept {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Kind::other;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Kind::directory_link;
  return Kind::directory;
}

Result<DWORD> attributes_of(const std::filesystem::path& p) {
  const DWORD attributes = ::GetFileAttributesW(p.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return attributes;
  return fail();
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

// Deletes the entry itself (a link, not its target) by the disposition that ignores the
// read-only attribute. Systems before Windows 10 1809 lack it, some file systems (FAT) refuse
// its POSIX semantics, and Wine 8 refuses the class with ERROR_INVALID_PARAMETER.
bool delete_ignoring_read_only(const std::filesystem::path& p) noexcept {
  HANDLE h = ::CreateFileW(p.c_str(), DELETE, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DispositionInfoEx info{disposition_delete | disposition_posix_semantics |
                         disposition_ignore_read_only};
  const bool deleted =
      ::SetFileInformationByHandle(h, file_disposition_info_ex, &info, sizeof info) != 0;
  ::CloseHandle(h);
  return deleted;
}

// The usual deletion, with the read-only attribute cleared for it and put back when it fails,
// so that a failed removal leaves the entry as it was.
Status delete_clearing_read_only(const std::filesystem::path& p, Kind kind) {
  const auto attributes = attributes_of(p);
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

Result<Handle> open_for_reading(const std::filesystem::path& p) {
  return open_file(p, GENERIC_READ, OPEN_EXISTING);
}

Result<Handle> open_for_replacing(const std::filesystem::path& p) {
  return open_file(p, GENERIC_WRITE, CREATE_ALWAYS);
}

Result<Handle> open_for_appending(const std::filesystem::path& p) {
  // Append data without write data: every write lands at the end of the file.
  constexpr DWORD access =
      FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | READ_CONTROL | SYNCHRONIZE;
  return open_file(p, access, OPEN_ALWAYS);
}

Result<std::size_t> write_some(Handle h, std::string_view bytes) noexcept {
  const auto want = static_cast<DWORD>(bytes.size() < max_chunk ? bytes.size() : max_chunk);
  DWORD wrote = 0;
  if (!::WriteFile(as_handle(h), bytes.data(), want, &wrote, nullptr)) return fail();
  return wrote;
}

Result<std::size_t> read_some(Handle h, std::span<char> buffer) noexcept {
  const auto want = static_cast<DWORD>(buffer.size() < max_chunk ? buffer.size() : max_chunk);
  DWORD got = 0;
  if (!::ReadFile(as_handle(h), buffer.data(), want, &got, nullptr)) return fail();
  return got;
}

Status close(Handle h) noexcept {
  // The empty value is also the current-process pseudo-handle, which CloseHandle accepts.
  if (h == no_handle) {
    return std::unexpected(std::error_code(ERROR_INVALID_HANDLE, std::system_category()));
  }
  if (!::CloseHandle(as_handle(h))) return fail();
  return {};
}

bool query_succeeds(fs::NativePath p) noexcept {
  HANDLE h = open_metadata(p);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

Result<std::uint64_t> size_of(fs::NativePath p) noexcept {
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

Status rename(fs::NativePath from, fs::NativePath to) noexcept {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return fail();
  return {};
}

Status delete_file(fs::NativePath p) noexcept {
  if (!::DeleteFileW(p.c_str())) return fail();
  return {};
}

Result<Kind> look_up(const std::filesystem::path& p) {
  const auto attributes = attributes_of(p);
  if (attributes) {
    return (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::directory : Kind::other;
  }
  if (missing(static_cast<DWORD>(attributes.error().value()))) return Kind::missing;
  return std::unexpected(attributes.error());
}

Result<Kind> look_at(const std::filesystem::path& p) {
  const auto attributes = attributes_of(p);
  if (attributes) return kind_of(*attributes);
  if (missing(static_cast<DWORD>(attributes.error().value()))) return Kind::missing;
  return std::unexpected(attributes.error());
}

Status make_directory(const std::filesystem::path& p) {
  if (!::CreateDirectoryW(p.c_str(), nullptr)) return fail();
  return {};
}

bool already_exists(const std::error_code& ec) noexcept {
  return static_cast<DWORD>(ec.value()) == ERROR_ALREADY_EXISTS;
}

bool parent_missing(const std::error_code& ec) noexcept {
  return static_cast<DWORD>(ec.value()) == ERROR_PATH_NOT_FOUND;
}

Status list(Directory& dir) {
  WIN32_FIND_DATAW data;
  const std::filesystem::path pattern = dir.path / L"*";
  HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return fail();
  for (;;) {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") {
      dir.entries.push_back({std::wstring(name), kind_of(data.dwFileAttributes)});
    }
    if (!::FindNextFileW(find, &data)) {
      const std::error_code error = last_error();
      ::FindClose(find);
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

Status make_private_directory(const std::filesystem::path& p) {
  return make_directory(p);
}

Status claim_private_directory(const std::filesystem::path& p) {
  // Nothing to claim in the user's own temporary directory: it need only be a directory, and
  // anything else keeps the error its creation met.
  const auto kind = look_up(p);
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Kind::directory) return {};
  return std::unexpected(std::error_code(ERROR_ALREADY_EXISTS, std::system_category()));
}

Result<std::filesystem::path> user_temp_dir() {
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

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(windows::to_wide(text));
}

std::string utf8_of(const std::filesystem::path& p) {
  return windows::to_utf8(p.native());
}

}  // namespace platform::os
