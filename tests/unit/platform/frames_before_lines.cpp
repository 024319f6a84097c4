// Code at the start of a unit built with line tables, ahead of every line they cover: GCC's
// debugging information names the unit's file for it, and no line.
#include <cstdint>

#include "frames_apart.hpp"

#ifdef CORVANE_CODE_BEFORE_LINES
asm(".text\n"
    ".globl corvane_code_before_lines\n"
    ".type corvane_code_before_lines, @function\n"
    "corvane_code_before_lines:\n"
    "  ret\n"
    ".size corvane_code_before_lines, . - corvane_code_before_lines\n");

extern "C" void corvane_code_before_lines();

namespace test_support {

std::uintptr_t code_before_lines() {
  return reinterpret_cast<std::uintptr_t>(&corvane_code_before_lines);
}

}  // namespace test_support
#endif
