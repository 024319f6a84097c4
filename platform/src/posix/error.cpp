#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/error.hpp"
#include "system_error.hpp"

namespace platform {

std::error_code last_error() noexcept { return {errno, std::system_category()}; }

namespace detail {

std::string_view system_kind(int code) noexcept {
  switch (code) {
    case ENOENT: return "not found";
    case EACCES:
    case EPERM: return "permission denied";
    case EEXIST: return "already exists";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case ENOTEMPTY: return "directory not empty";
    case EPIPE: return "broken pipe";
    case ENOSPC: return "storage full";
    case EINVAL: return "invalid input";
    case EINTR: return "interrupted";
    default: return "other";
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
