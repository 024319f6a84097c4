#pragma once
// The file operations by name, and one operation as the fault hook records it: the vocabulary
// that the fault-injection tests and the system-call probe share. Header-only, so that a
// program built on the real services can name operations without linking the hook.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::fs::faults {

/// The file operations, one per function of platform/fs.hpp that touches the file system;
/// `close` is also the close of a file that write_file wrote.
enum class Op : std::uint8_t {
  exists,
  file_size,
  create_directories,
  rename_replacing,
  remove_file,
  remove_tree,
  open_append,
  write_all,
  close,
  write_file,
  read_file,
  temp_dir,
  ensure_private_directory,
  hold_until_exit,
};

/// The operation's function name.
[[nodiscard]] constexpr std::string_view name(Op op) noexcept {
  switch (op) {
    case Op::exists:
      return "exists";
    case Op::file_size:
      return "file_size";
    case Op::create_directories:
      return "create_directories";
    case Op::rename_replacing:
      return "rename_replacing";
    case Op::remove_file:
      return "remove_file";
    case Op::remove_tree:
      return "remove_tree";
    case Op::open_append:
      return "open_append";
    case Op::write_all:
      return "write_all";
    case Op::close:
      return "close";
    case Op::write_file:
      return "write_file";
    case Op::read_file:
      return "read_file";
    case Op::temp_dir:
      return "temp_dir";
    case Op::ensure_private_directory:
      return "ensure_private_directory";
    case Op::hold_until_exit:
      return "hold_until_exit";
  }
  return "?";
}

/// One operation as the services saw it: its file name (the last component of its path, and
/// "->" and the target's for a rename) or, for an append, the bytes it was given.
struct Call {
  Op op;
  std::string what;
  friend bool operator==(const Call&, const Call&) = default;
};

}  // namespace platform::fs::faults
