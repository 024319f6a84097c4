#pragma once
// Frames taken in code that the backtrace tests need apart from their own: in a file built
// without debugging information, on the first line of a file, and ahead of a file's lines.

#include <cstdint>

#include "platform/process.hpp"

namespace test_support {

/// The frames of a call made in code built without line tables, which only its symbol names.
platform::process::Frames frames_without_line_tables();

/// The frames of a call made on line 1 of its file.
platform::process::Frames frames_on_line_one();

// GCC's units cover the whole of their code section, so code ahead of a unit's first line is
// still the unit's; clang's cover their functions alone. The code is x86-64's.
#if defined(__x86_64__) && !defined(__clang__)
#define CORVANE_CODE_BEFORE_LINES 1
/// The address of code that lies in a unit with line tables, ahead of every line they cover.
std::uintptr_t code_before_lines();
#endif

}  // namespace test_support
