#pragma once
// The runner's entry: parse the command line, then print the help, report a usage error,
// list the selected entries, or run them.

#include <span>
#include <string>

#include "runner/entry.hpp"

namespace runner {

/// Runs the check program over `args` (program path first) and `entries` (ascending by
/// name). Returns when everything succeeded; otherwise ends the process with status 101.
void run(std::span<const std::string> args, std::span<const ScenarioEntry> entries);

/// The same over the process's own command line: on Windows the wide command line converted
/// to UTF-8 (argc and argv are not used there), elsewhere the bytes of argv.
void run(int argc, char** argv, std::span<const ScenarioEntry> entries);

}  // namespace runner
