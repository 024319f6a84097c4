#pragma once
// A stand-in for the logger, linked instead of the real one, that can be told to get one
// thing wrong, so that the scenarios can be shown to catch it, and that keeps every line it
// is asked to write, so that the settings the scenarios pass can be seen.

#include <filesystem>
#include <string>
#include <vector>

#include "app/logging.hpp"

namespace faulty_logger {

enum class Fault {
  none,                    // behaves like the real logger
  empty_file,              // creates the file but writes nothing
  nothing_written,         // creates the directory only, yet returns the file's path
  existing_file_kept,      // writes only to a file it creates, losing lines for one that exists
  no_directory,            // never creates the directory
  truncate_on_open,        // replaces the file's content instead of appending
  mirror_writes_nothing,   // when mirroring, creates the file but writes nothing to it
  mirror_creates_nothing,  // when mirroring, does not even create the file
  plain_writes_nothing,    // when not mirroring, creates the file but writes nothing to it
  rotate_above_threshold,  // rotates only when the size exceeds max_bytes
  rotate_without_shift,    // moves the active file onto archive 1 without shifting
  rotate_by_copy,          // copies the active file to archive 1 instead of moving it
  shift_only_deletes,      // makes room for each archive to move up, but never moves it
  active_discarded,        // deletes the active file instead of moving it to archive 1
  archive_emptied,         // puts an empty archive 1 in place of the active file
  overflow_kept,           // shifts the oldest archive past max_files, and trims nothing
  crash,                   // writes through a null pointer when asked for "trigger rotation"
};

/// The fault in effect for the next calls.
void set(Fault fault) noexcept;

/// One write_log_line call as it was asked for.
struct Request {
  std::filesystem::path dir;
  app::logging::LogConfig config;
  std::string line;
};

/// The calls asked for since the last take, in order; forgets them.
[[nodiscard]] std::vector<Request> take_requests();

}  // namespace faulty_logger
