// The crash guard of a process that catches crashes. A test executable of its own: catching is
// for the whole process, and a crash outside a guard ends it.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/crash.hpp"

namespace {

void never_called(void*, const platform::crash::Report&) {
  ADD_FAILURE() << "a guard settled a crash that did not happen";
}

TEST(CrashGuardEnabled, GivesItsThreadASignalStackForItsLifeOnly) {
  if (!platform::crash::available()) GTEST_SKIP() << "this build leaves crashes to its sanitizer";
  ASSERT_TRUE(platform::crash::enable(std::chrono::milliseconds(10000)));
  stack_t before{};
  ASSERT_EQ(::sigaltstack(nullptr, &before), 0);
  for (int round = 0; round < 2; ++round) {
    {
      const platform::crash::Guard guard("guarded", never_called, nullptr);
      stack_t during{};
      ASSERT_EQ(::sigaltstack(nullptr, &during), 0);
      EXPECT_EQ(during.ss_flags, 0);
      EXPECT_EQ(during.ss_size, std::size_t{64} << 10);
      EXPECT_NE(during.ss_sp, before.ss_sp);
    }
    stack_t after{};
    ASSERT_EQ(::sigaltstack(nullptr, &after), 0);
    EXPECT_EQ(after.ss_sp, before.ss_sp);
    EXPECT_EQ(after.ss_size, before.ss_size);
    EXPECT_EQ(after.ss_flags, before.ss_flags);
  }
}

#ifdef __x86_64__
// A function whose first instruction reads address 0, with no unwind information: the unwinder
// stops at it, so that instruction is all a crash there leaves of the stack.
asm(".text\n"
    ".globl corvane_crash_at_entry\n"
    ".type corvane_crash_at_entry, @function\n"
    "corvane_crash_at_entry:\n"
    "  movl 0, %eax\n"
    "  ret\n"
    ".size corvane_crash_at_entry, . - corvane_crash_at_entry\n");
extern "C" void corvane_crash_at_entry();

// What a guard settled.
struct Settled {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  platform::process::Frames frames;
};

void keep_frames(void* context, const platform::crash::Report& report) {
  auto& settled = *static_cast<Settled*>(context);
  {
    const std::lock_guard hold(settled.lock);
    settled.frames = report.frames;
    settled.done = true;
  }
  settled.changed.notify_all();
  platform::crash::settled();
}

// The frames of a crash start at the instruction that crashed, given as one byte past it as a
// return address would be, also where it is the only frame: a function's first instruction,
// the byte before which lies in other code.
TEST(CrashGuardEnabled, TheFramesOfACrashStartAtTheInstructionThatCrashed) {
  if (!platform::crash::available()) GTEST_SKIP() << "this build leaves crashes to its sanitizer";
  ASSERT_TRUE(platform::crash::enable(std::chrono::milliseconds(10000)));
  Settled settled;
  // The thread is stopped for good by its crash, and never ends.
  std::thread([&settled] {
    const platform::crash::Guard guard("crashing", keep_frames, &settled);
    corvane_crash_at_entry();
  }).detach();
  std::unique_lock hold(settled.lock);
  settled.changed.wait(hold, [&] { return settled.done; });
  ASSERT_EQ(settled.frames.size(), 1u);
  EXPECT_EQ(settled.frames[0], reinterpret_cast<std::uintptr_t>(&corvane_crash_at_entry) + 1);
}
#endif

}  // namespace
