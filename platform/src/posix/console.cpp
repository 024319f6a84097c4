// POSIX: the standard streams are descriptors 1 and 2, and terminals take escape sequences.
#include "platform/console.hpp"

#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>

#include "io_loops.hpp"
#include "os.hpp"

namespace platform::console {
namespace {

int descriptor(Stream s) noexcept {
  return s == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

Status write(Stream s, std::string_view bytes) {
  const int fd = descriptor(s);
  return detail::write_all(bytes, [fd](std::string_view rest) { return os::write_some(fd, rest); });
}

bool is_terminal(Stream s) {
  return ::isatty(descriptor(s)) == 1;
}

ColorMethod color_method(Stream) {
  return ColorMethod::escape_sequences;
}

Status write_colored(Stream s, ColorMethod method, Color, std::string_view bytes, Escapes escapes) {
  if (method != ColorMethod::escape_sequences) {
    return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
  }
  std::string all(escapes.on);
  all += bytes;
  all += escapes.off;
  return write(s, all);
}

// Terminals here take escape sequences; a request for console attributes is a caller's error.
Status set_console_color(Stream, Color) {
  return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
}

Status reset_console_color(Stream) {
  return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
}

}  // namespace platform::console
