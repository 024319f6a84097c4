// POSIX: errors are errno values, which the portable conditions share.
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/error.hpp"
#include "system_error.hpp"

namespace platform {

std::error_code last_error() noexcept {
  return {errno, std::system_category()};
}

namespace detail {

ErrorKind system_kind(int code) noexcept {
  // errno values are the numbers of the portable conditions themselves.
  return portable_kind(std::error_code(code, std::generic_category()));
}

std::string system_message(int code) {
  // The system's strerror text for the code, which ends in no period or line break.
  return std::system_category().message(code);
}

}  // namespace detail
}  // namespace platform
