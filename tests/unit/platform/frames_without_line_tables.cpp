// Built without debugging information (-g0), as the C library is in a program linked
// statically: only the symbol table names this code.
#include <atomic>

#include "frames_apart.hpp"

namespace test_support {
namespace {
std::atomic<int> taken{0};
}  // namespace

platform::process::Frames frames_without_line_tables() {
  platform::process::Frames frames = platform::process::stack_frames();
  taken.fetch_add(1);  // work after the call, so that it does not become a jump
  return frames;
}

}  // namespace test_support
