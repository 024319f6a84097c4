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

/// The escape sequences that colour a piece and end its colour.
struct Escapes {
  std::string_view on;
  std::string_view off;
};

/// Writes `bytes` in colour `c` as one step that no other write of the program to a console
/// falls between: within `escapes` in one write (escape_sequences), or between console text
/// attributes set and restored (console_attributes). Once an interrupt has restored the
/// console's colours the bytes are written uncoloured. The first failing step's error.
[[nodiscard]] Status write_colored(Stream s, ColorMethod method, Color c, std::string_view bytes,
                                   Escapes escapes);

/// Sets the foreground colour by console text attributes (console_attributes only); after an
/// interrupt has restored the console's colours, nothing.
[[nodiscard]] Status set_console_color(Stream s, Color c);
/// Restores the attributes the console had when the program first asked for colour.
[[nodiscard]] Status reset_console_color(Stream s);

}  // namespace platform::console
