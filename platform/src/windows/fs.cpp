// Windows: the file steps of os.hpp that open, read, write and look at files, over HANDLEs
// and wide paths; those that take names away are in fs_remove.cpp. Every path reaches the
// system through SystemPath, so that a long one is given in the form that takes it.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "os.hpp"
#include "platform/error.hpp"
#include "rules/reparse_kind.hpp"
#include "windows/fs_common.hpp"
#include "windows/growing.hpp"
#include "windows/handles.hpp"
#include "windows/wide.hpp"

namespace platform::os {
namespace {

using windows_fs::attributes_of;
using windows_fs::fail;
using windows_fs::share_all;
using windows_fs::SystemPath;

// WriteFile takes a DWORD count; larger buffers go in pieces.
constexpr std::size_t max_chunk = 1u << 30;

HANDLE as_handle(Handle h) noexcept {
  return reinterpret_cast<HANDLE>(h);
}

bool missing(DWORD code) noexcept {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Opens `p` for metadata only, following links; directories need backup semantics.
windows::ObjectHandle open_metadata(fs::NativePath p) noexcept {
  return windows::ObjectHandle(::CreateFileW(SystemPath(p.c_str()).c_str(), 0, share_all, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// No security attributes: the handle is not inherited by child processes.
Result<windows::ObjectHandle> open_file(const std::filesystem::path& p, DWORD access,
                                        DWORD disposition) {
  windows::ObjectHandle h(::CreateFileW(SystemPath(p.c_str()).c_str(), access, share_all, nullptr,
                                        disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return fail();
  return h;
}

// The reparse tag of `p` itself (a link is not followed).
Result<DWORD> reparse_tag_of(const std::filesystem::path& p) {
  const windows::ObjectHandle h(::CreateFileW(
      SystemPath(p.c_str()).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return fail();
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &info, sizeof info)) {
    return fail();
  }
  return info.ReparseTag;
}

}  // namespace

Result<Handle> open_for_reading(const std::filesystem::path& p) {
  auto h = open_file(p, GENERIC_READ, OPEN_EXISTING);
  if (!h) return std::unexpected(h.error());
  return reinterpret_cast<Handle>(h->release());
}

Result<Handle> open_for_replacing(const std::filesystem::path& p) {
  // CREATE_ALWAYS refuses an existing hidden or system file (error 5) unless it is given
  // that file's attributes; opened as it is and then emptied, the file keeps them.
  auto h = open_file(p, GENERIC_WRITE, OPEN_ALWAYS);
  if (!h) return std::unexpected(h.error());
  FILE_END_OF_FILE_INFO end{};
  if (!::SetFileInformationByHandle(h->get(), FileEndOfFileInfo, &end, sizeof end)) return fail();
  return reinterpret_cast<Handle>(h->release());
}

Result<Handle> open_for_appending(const std::filesystem::path& p, bool empty_a_file) {
  // Append data without write data: every write lands at the end of the file.
  constexpr DWORD access =
      FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | READ_CONTROL | SYNCHRONIZE;
  if (!empty_a_file) {
    auto h = open_file(p, access, OPEN_ALWAYS);
    if (!h) return std::unexpected(h.error());
    return reinterpret_cast<Handle>(h->release());
  }
  // Emptying takes write data, and CON names the console's output only for GENERIC_WRITE.
  // A device (NUL, CON, a pipe) is written through that handle as it is; a file on a disk
  // is emptied and then reopened through its handle, never by its name again, with append
  // data alone.
  auto h = open_file(p, GENERIC_WRITE, OPEN_ALWAYS);
  if (!h) return std::unexpected(h.error());
  if (::GetFileType(h->get()) != FILE_TYPE_DISK) return reinterpret_cast<Handle>(h->release());
  FILE_END_OF_FILE_INFO end{};
  if (!::SetFileInformationByHandle(h->get(), FileEndOfFileInfo, &end, sizeof end)) return fail();
  windows::ObjectHandle appending(::ReOpenFile(h->get(), access, share_all, 0));
  if (!appending) return fail();
  return reinterpret_cast<Handle>(appending.release());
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
  return static_cast<bool>(open_metadata(p));
}

Result<std::uint64_t> size_of(fs::NativePath p) noexcept {
  const windows::ObjectHandle h = open_metadata(p);
  if (!h) return fail();
  FILE_STANDARD_INFO info;
  if (!::GetFileInformationByHandleEx(h.get(), FileStandardInfo, &info, sizeof info)) {
    return fail();
  }
  return static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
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
  if (!attributes) {
    if (missing(static_cast<DWORD>(attributes.error().value()))) return Kind::missing;
    return std::unexpected(attributes.error());
  }
  return detail::kind_by_attributes(*attributes, [&] { return reparse_tag_of(p); });
}

Status make_directory(const std::filesystem::path& p) {
  if (!::CreateDirectoryW(SystemPath(p.c_str()).c_str(), nullptr)) return fail();
  return {};
}

bool already_exists(const std::error_code& ec) noexcept {
  return static_cast<DWORD>(ec.value()) == ERROR_ALREADY_EXISTS;
}

bool parent_missing(const std::error_code& ec) noexcept {
  return static_cast<DWORD>(ec.value()) == ERROR_PATH_NOT_FOUND;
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

namespace {

// The system's lookup answers at most MAX_PATH + 1 characters and refuses a longer TMP or
// TEMP (Wine: error 206). A long value of the first of them that is set is taken here, made
// absolute; every other case is the system's own.
std::optional<std::wstring> long_temp_variable() {
  for (const wchar_t* name : {L"TMP", L"TEMP"}) {
    std::wstring value(MAX_PATH, L'\0');
    const DWORD length = windows::fill_growing(value, [name](wchar_t* buffer, DWORD size) {
      return ::GetEnvironmentVariableW(name, buffer, size);
    });
    if (length == 0) continue;  // absent, or empty
    if (length < MAX_PATH) return std::nullopt;
    std::wstring full(MAX_PATH, L'\0');
    const DWORD got = windows::fill_growing(full, [&value](wchar_t* buffer, DWORD size) {
      return ::GetFullPathNameW(value.c_str(), size, buffer, nullptr);
    });
    if (got == 0) return std::nullopt;
    if (!full.ends_with(L'\\')) full += L'\\';
    return full;
  }
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> user_temp_dir() {
  if (auto long_one = long_temp_variable()) return std::filesystem::path(std::move(*long_one));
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
  const DWORD length = windows::fill_growing(
      buffer, [](wchar_t* text, DWORD size) { return get_temp_path(size, text); });
  if (length == 0) return fail();
  return std::filesystem::path(buffer);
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
