// Windows: a console takes UTF-16 text and colour by text attributes; any other handle, bytes.
#include "platform/console.hpp"

#include <windows.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "io_loops.hpp"
#include "os.hpp"
#include "platform/error.hpp"
#include "rules/pty_pipe.hpp"
#include "rules/utf8_tail.hpp"
#include "wide.hpp"

namespace platform::console {
namespace {

HANDLE handle(Stream s) noexcept {
  return ::GetStdHandle(s == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

std::optional<DWORD> console_mode(HANDLE h) noexcept {
  DWORD mode = 0;
  if (!::GetConsoleMode(h, &mode)) return std::nullopt;
  return mode;
}

Status write_bytes(HANDLE h, std::string_view bytes) {
  // WriteFile passes the bytes as they are: no line-end translation as in the C runtime.
  const auto handle = reinterpret_cast<os::Handle>(h);
  return detail::write_all(
      bytes, [handle](std::string_view rest) { return os::write_some(handle, rest); });
}

// Older consoles refuse large writes.
constexpr std::size_t max_console_chunk = 16384;

// One console write of a prefix of `rest`, never ending between the halves of a surrogate pair.
std::expected<std::size_t, std::error_code> write_console_some(HANDLE h, std::wstring_view rest) {
  const std::size_t chunk = windows::whole_pairs_prefix(rest, max_console_chunk);
  DWORD written = 0;
  if (!::WriteConsoleW(h, rest.data(), static_cast<DWORD>(chunk), &written, nullptr)) {
    return std::unexpected(last_error());
  }
  return written;
}

// The start of a character that a stream's last console write ended in, kept until the next
// write completes it: a check that writes byte by byte with capture off still shows its text.
struct Unfinished {
  std::mutex mutex;
  std::string bytes;
};

Unfinished& unfinished(Stream s) {
  // Never destroyed: threads abandoned at the end of a run may still be printing.
  static auto* const out = new Unfinished;
  static auto* const err = new Unfinished;
  return s == Stream::out ? *out : *err;
}

// What the program has done to the console's colours, under one lock that every write to a
// console takes, so that a coloured piece is one step to the other threads: no text of
// theirs falls between its colour and its reset, and the interrupt's restore waits for it.
struct Colours {
  std::mutex mutex;
  // The attributes each stream's console had at the first colour request.
  std::optional<WORD> saved[2];
  // Set by the interrupt's restore: from then on nothing colours the console again.
  bool restored_for_good = false;
};

Colours& colours() {
  // Never destroyed: threads abandoned at the end of a run, and the interrupt's own thread,
  // may still be writing.
  static auto* const state = new Colours;
  return *state;
}

std::optional<WORD>& saved(Colours& state, Stream s) {
  return state.saved[s == Stream::out ? 0 : 1];
}

// The caller holds the colours' lock.
Status write_console(Stream s, HANDLE h, std::string_view bytes) {
  Unfinished& carried = unfinished(s);
  const std::lock_guard lock(carried.mutex);
  std::string joined;
  if (!carried.bytes.empty()) {
    joined = carried.bytes;
    joined += bytes;
    bytes = joined;
  }
  const std::size_t tail = detail::unfinished_utf8_tail(bytes);
  carried.bytes.assign(bytes.substr(bytes.size() - tail));
  bytes.remove_suffix(tail);
  if (bytes.empty()) return {};
  // A console shows bytes in its own code page, which is rarely UTF-8; its wide interface
  // shows the text as it is.
  const std::wstring wide = windows::to_wide(bytes);
  return detail::write_all(std::wstring_view(wide),
                           [h](std::wstring_view rest) { return write_console_some(h, rest); });
}

bool is_pty_pipe(HANDLE h) noexcept {
  if (::GetFileType(h) != FILE_TYPE_PIPE) return false;
  constexpr std::size_t max_name = 1024;
  alignas(FILE_NAME_INFO) unsigned char buffer[sizeof(FILE_NAME_INFO) + max_name * sizeof(wchar_t)];
  if (!::GetFileInformationByHandleEx(h, FileNameInfo, buffer, sizeof(buffer))) return false;
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer);
  return detail::is_pty_pipe_name(
      std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)));
}

WORD foreground(Color c) noexcept {
  switch (c) {
    case Color::red:
      return FOREGROUND_RED;
    case Color::green:
      return FOREGROUND_GREEN;
    case Color::yellow:
      return FOREGROUND_RED | FOREGROUND_GREEN;
    case Color::cyan:
      return FOREGROUND_GREEN | FOREGROUND_BLUE;
  }
  return FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
}

// Ctrl-C, Ctrl-Break or a closed console window between a colour and its reset would leave
// the console in that colour after the process: the saved attributes are put back, once no
// coloured piece is being written, and no thread colours the console after that.
BOOL WINAPI restore_colours_on_interrupt(DWORD) noexcept {
  Colours& state = colours();
  const std::lock_guard lock(state.mutex);
  state.restored_for_good = true;
  for (const Stream s : {Stream::out, Stream::err}) {
    if (const auto& attributes = saved(state, s)) {
      static_cast<void>(::SetConsoleTextAttribute(handle(s), *attributes));
    }
  }
  // Not handled: the next handler, in the end the system's, goes on to end the process.
  return FALSE;
}

// Sets the colour `c` by attributes, saving the first attributes; the caller holds the lock.
Status set_attributes(Colours& state, Stream s, Color c) {
  const HANDLE h = handle(s);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(h, &info)) return std::unexpected(last_error());
  std::optional<WORD>& first = saved(state, s);
  if (!first) first = info.wAttributes;
  static const bool restored_on_interrupt =
      ::SetConsoleCtrlHandler(restore_colours_on_interrupt, TRUE) != 0;
  static_cast<void>(restored_on_interrupt);
  constexpr WORD colour_bits = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
  const auto attributes = static_cast<WORD>((*first & ~colour_bits) | foreground(c));
  if (!::SetConsoleTextAttribute(h, attributes)) return std::unexpected(last_error());
  return {};
}

// Puts the first attributes back; the caller holds the lock.
Status reset_attributes(Colours& state, Stream s) {
  const std::optional<WORD>& first = saved(state, s);
  if (!first) return {};
  if (!::SetConsoleTextAttribute(handle(s), *first)) return std::unexpected(last_error());
  return {};
}

// Writes to the stream, a console or not; the caller holds the lock.
Status write_locked(Stream s, std::string_view bytes) {
  if (bytes.empty()) return {};
  const HANDLE h = handle(s);
  if (console_mode(h)) return write_console(s, h, bytes);
  return write_bytes(h, bytes);
}

}  // namespace

Status write(Stream s, std::string_view bytes) {
  if (bytes.empty()) return {};
  const HANDLE h = handle(s);
  if (!console_mode(h)) return write_bytes(h, bytes);
  Colours& state = colours();
  const std::lock_guard lock(state.mutex);
  return write_console(s, h, bytes);
}

Status write_colored(Stream s, ColorMethod method, Color c, std::string_view bytes,
                     Escapes escapes) {
  Colours& state = colours();
  const std::lock_guard lock(state.mutex);
  if (state.restored_for_good) return write_locked(s, bytes);
  if (method == ColorMethod::escape_sequences) {
    std::string all(escapes.on);
    all += bytes;
    all += escapes.off;
    return write_locked(s, all);
  }
  if (auto set = set_attributes(state, s, c); !set) return set;
  const Status written = write_locked(s, bytes);
  const Status reset = reset_attributes(state, s);
  if (!written) return written;
  return reset;
}

bool is_terminal(Stream s) {
  const HANDLE h = handle(s);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  // Only the console mode tells a console: under Wine /dev/null is a character device too.
  if (console_mode(h)) return true;
  return is_pty_pipe(h);
}

ColorMethod color_method(Stream s) {
  const std::optional<DWORD> mode = console_mode(handle(s));
  if (mode && (*mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
    return ColorMethod::console_attributes;
  }
  return ColorMethod::escape_sequences;
}

Status set_console_color(Stream s, Color c) {
  Colours& state = colours();
  const std::lock_guard lock(state.mutex);
  if (state.restored_for_good) return {};
  return set_attributes(state, s, c);
}

Status reset_console_color(Stream s) {
  Colours& state = colours();
  const std::lock_guard lock(state.mutex);
  return reset_attributes(state, s);
}

}  // namespace platform::console
