// The crash guard of a process that catches crashes. A test executable of its own: catching is
// for the whole process, and a crash outside a guard ends it.
#include <signal.h>

#include <chrono>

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

}  // namespace
