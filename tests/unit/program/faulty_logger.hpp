#pragma once
// A stand-in for the logger, linked instead of the real one, that can be told to get one
// thing wrong, so that the scenarios can be shown to catch it.

namespace faulty_logger {

enum class Fault {
  none,                    // behaves like the real logger
  empty_file,              // creates the file but writes nothing
  no_directory,            // never creates the directory
  truncate_on_open,        // replaces the file's content instead of appending
  mirror_writes_nothing,   // when mirroring, creates the file but writes nothing to it
  mirror_creates_nothing,  // when mirroring, does not even create the file
  rotate_above_threshold,  // rotates only when the size exceeds max_bytes
  rotate_without_shift,    // moves the active file onto archive 1 without shifting
  rotate_by_copy,          // copies the active file to archive 1 instead of moving it
  overflow_kept,           // shifts the oldest archive past max_files, and trims nothing
};

/// The fault in effect for the next calls.
void set(Fault fault) noexcept;

}  // namespace faulty_logger
