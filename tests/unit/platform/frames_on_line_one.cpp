// A call on line 1: the numbering starts again just before it, and runs on from there.
#include <atomic>

#include "frames_apart.hpp"

namespace test_support {
namespace {
std::atomic<int> taken{0};
}  // namespace

platform::process::Frames frames_on_line_one() {
#line 1
  platform::process::Frames frames = platform::process::stack_frames();
  taken.fetch_add(1);  // work after the call, so that it does not become a jump
  return frames;
}

}  // namespace test_support
