// Windows: the system's own error codes (GetLastError), their kinds and their texts.
#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

#include "handles.hpp"
#include "platform/error.hpp"
#include "system_error.hpp"
#include "wide.hpp"

namespace platform {

std::error_code last_error() noexcept {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

namespace detail {
namespace {

// "An operation is not supported on a directory"; missing from the mingw-w64 headers.
constexpr int error_directory_not_supported = 336;

}  // namespace

ErrorKind system_kind(int code) noexcept {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ErrorKind::not_found;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return ErrorKind::permission_denied;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return ErrorKind::already_exists;
    // Returned where a directory was required and the name is something else, as when
    // RemoveDirectoryW is given a file.
    case ERROR_DIRECTORY:
      return ErrorKind::not_a_directory;
    case error_directory_not_supported:
      return ErrorKind::is_a_directory;
    case ERROR_DIR_NOT_EMPTY:
      return ErrorKind::directory_not_empty;
    // A pipe whose reader is gone fails with any of these, depending on its state.
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return ErrorKind::broken_pipe;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrorKind::storage_full;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return ErrorKind::invalid_input;
    default:
      return ErrorKind::other;
  }
}

std::string system_message(int code) {
  // The C++ runtime of mingw-w64 answers with its own short texts, not the system's.
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0) return "unknown error";
  // Owned at once, so that a throw while converting cannot leak the system's buffer.
  const windows::LocalMemory<wchar_t> owned(buffer);
  std::string text = windows::to_utf8(std::wstring_view(buffer, length));
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace detail
}  // namespace platform
