#pragma once
// The process's standard output and standard error, written through their handles directly,
// so that no runtime buffering or line-end translation comes between the program and them.

#include <expected>
#include <string_view>
#include <system_error>

namespace platform::console {

using Status = std::expected<void, std::error_code>;

enum class Stream { out, err };

/// Writes every byte: interrupted writes are retried, partial writes continue, and a write
/// that accepts no byte fails with write_zero_error().
[[nodiscard]] Status write(Stream s, std::string_view bytes);

/// True when the stream is an interactive terminal: a tty on POSIX; on Windows a console, or
/// a named pipe of an MSYS or Cygwin pseudo-terminal.
[[nodiscard]] bool is_terminal(Stream s);

enum class Color { red, green, yellow, cyan };

/// How colour reaches a stream: escape sequences, or (a Windows console without virtual
/// terminal processing) the console's text attributes.
enum class ColorMethod { escape_sequences, console_attributes };

[[nodiscard]] ColorMethod color_method(Stream s);

/// Sets the foreground colour by console text attributes (console_attributes only).
[[nodiscard]] Status set_console_color(Stream s, Color c);
/// Restores the attributes the console had when the program first asked for colour.
[[nodiscard]] Status reset_console_color(Stream s);

}  // namespace platform::console
