#pragma once
// Process services: start-up, arguments, environment, clock, processor count, exit.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::process {

/// The command line, program path first. POSIX: the bytes of argv. Windows: the wide command
/// line converted to UTF-8, an unpaired surrogate as its three-byte form (not valid UTF-8,
/// so that the caller can tell it).
[[nodiscard]] std::vector<std::string> arguments(int argc, char** argv);

/// The value of an environment variable, or nothing when it is not set. POSIX: the bytes;
/// Windows: UTF-8, converted as arguments() does.
[[nodiscard]] std::optional<std::string> env(std::string_view name);

/// The number of logical processors the process may run on (its affinity), or 0 when the
/// system reports none.
[[nodiscard]] std::size_t logical_processors() noexcept;

/// Nanoseconds since the Unix epoch (low 64 bits), or nothing when the clock reads earlier.
[[nodiscard]] std::optional<std::uint64_t> wall_clock_ns() noexcept;

/// Makes the surroundings the program was started in safe to run in; called first of all,
/// before anything opens a file. POSIX: a standard descriptor (0-2) that is closed becomes the
/// null device opened for reading alone, so that no file opened later takes its number, a
/// read gives nothing and a write fails (EBADF) as on a closed descriptor; a write to a closed pipe
/// or past the file-size limit fails with its error instead of ending the process by a signal.
/// Windows needs none of it. Fails when a standard descriptor is closed and the null device
/// cannot be opened in its place.
[[nodiscard]] std::expected<void, std::error_code> prepare_surroundings() noexcept;

/// Return addresses on a thread's stack, innermost first.
using Frames = std::vector<std::uintptr_t>;

/// The calling thread's frames, starting with the caller of this function; empty where the
/// platform cannot give them. Cheap enough to take at every failure.
[[nodiscard]] Frames stack_frames();

/// What the program's symbols say of the code of one frame.
struct FrameInfo {
  std::size_t frame = 0;   ///< index into the frames described
  std::string function{};  ///< demangled; empty when no symbol covers the address
  std::string file{};      ///< as the line tables name it; empty without line tables
  std::uint32_t line = 0;
  std::string module{};       ///< file name of the module that holds the code, when known
  std::uintptr_t offset = 0;  ///< of the address in that module
};

/// One entry per frame, in order; a frame in code inlined into another function gives one
/// entry per function, innermost first. Reads the program's own symbols and line tables
/// (libbacktrace on Linux, DbgHelp on Windows) the first time; what is missing stays empty,
/// and nothing here fails or ends the process.
[[nodiscard]] std::vector<FrameInfo> describe_frames(const Frames& frames);

/// Ends the process at once with `status`, without running destructors or exit handlers:
/// threads that are still running are abandoned. Nothing of ours is buffered.
[[noreturn]] void exit_now(int status) noexcept;

}  // namespace platform::process
