#pragma once
// The failure notice written when a thread ends abruptly: a check's worker, or the main
// thread on a failure of the runner itself.

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace runner::notice {

/// Turns backtraces after failure notices on or off for the whole process.
void set_backtraces(bool enabled) noexcept;

[[nodiscard]] bool backtraces_enabled() noexcept;

/// Makes the next notice carry the hint again, for tests that run several runs in one
/// process.
void reset_hint() noexcept;

/// What leads from the compiler's file names to the repository's root ("" when the compiler
/// names files relative to it), found at run time, so that every compiler gives the same
/// notice.
[[nodiscard]] std::string_view repository_prefix() noexcept;

/// A compiler's file name as a path relative to the repository's root, with backslash
/// separators (data of the report, the same on every platform); a file outside the
/// repository keeps its whole name.
[[nodiscard]] std::string repository_path(std::string_view file_name);

/// The position as the report shows it: the repository path of the file, the line and the
/// column.
[[nodiscard]] std::string position(const std::source_location& where);

/// The frames of a check that failed, without the runner's own below its body: `failure`
/// less the frames it shares with `worker` (the worker's stack taken just before it called
/// the body) and the worker's frame that called the body. Without frames in common all stay.
[[nodiscard]] platform::process::Frames check_frames(const platform::process::Frames& failure,
                                                     const platform::process::Frames& worker);

/// The backtrace of `frames`, a line per frame (and per function inlined there), innermost
/// first: "  {n}: {function} at {repository path}:{line}", or the module and offset, or the
/// address, where the program's symbols know less.
[[nodiscard]] std::string backtrace_text(const platform::process::Frames& frames);

/// The notice for the calling thread: "\nthread '{name}' ({id}) failed at {position}:\n"
/// and the message with a line feed; then the backtrace when backtraces are on, else the hint
/// that enables them, the latter once per process however many threads fail at once.
[[nodiscard]] std::string render(std::string_view thread_name, const std::source_location& where,
                                 std::string_view message, std::string_view backtrace);

/// The message of a crash: "{cause}: {meaning}", and " at address 0x{address}" where the
/// cause names one.
[[nodiscard]] std::string crash_message(std::string_view cause, std::string_view meaning,
                                        std::optional<std::uintptr_t> address);

/// The notice of a crash of the thread `id` (another than the calling one):
/// "\nthread '{name}' ({id}) crashed:\n" and the message with a line feed; then the backtrace
/// or the hint, as render() gives them.
[[nodiscard]] std::string render_crash(std::string_view thread_name,
                                       std::optional<std::uint64_t> id, std::string_view message,
                                       std::string_view backtrace);

}  // namespace runner::notice
