#include "platform/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/error.hpp"

namespace platform::console {
namespace {

int descriptor(Stream s) noexcept {
  return s == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

Status write(Stream s, std::string_view bytes) {
  const int fd = descriptor(s);
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (written == 0) return std::unexpected(write_zero_error());
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

bool is_terminal(Stream s) {
  return ::isatty(descriptor(s)) == 1;
}

ColorMethod color_method(Stream) {
  return ColorMethod::escape_sequences;
}

// Terminals here take escape sequences; a request for console attributes is a caller's error.
Status set_console_color(Stream, Color) {
  return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
}

Status reset_console_color(Stream) {
  return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
}

}  // namespace platform::console
