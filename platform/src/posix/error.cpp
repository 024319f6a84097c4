#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/error.hpp"
#include "system_error.hpp"

namespace platform {

std::error_code last_error() noexcept { return {errno, std::system_category()}; }

namespace detail {

ErrorKind system_kind(int code) noexcept {
  switch (code) {
    case ENOENT: return ErrorKind::not_found;
    case EACCES:
    case EPERM: return ErrorKind::permission_denied;
    case EEXIST: return ErrorKind::already_exists;
    case ENOTDIR: return ErrorKind::not_a_directory;
    case EISDIR: return ErrorKind::is_a_directory;
    case ENOTEMPTY: return ErrorKind::directory_not_empty;
    case EPIPE: return ErrorKind::broken_pipe;
    case ENOSPC: return ErrorKind::storage_full;
    case EINVAL: return ErrorKind::invalid_input;
    case EINTR: return ErrorKind::interrupted;
    default: return ErrorKind::other;
  }
}

std::string system_message(int code) {
  // std::system_category().message() is the system's strerror text for the code.
  std::string text = std::system_category().message(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

}  // namespace detail
}  // namespace platform
