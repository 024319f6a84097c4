// The crash guard of a process that catches crashes, on Windows. A test executable of its own:
// catching is for the whole process, and a crash outside a guard ends it.
#include <windows.h>

#include <chrono>

#include <gtest/gtest.h>

#include "platform/crash.hpp"

namespace {

void never_called(void*, const platform::crash::Report&) {
  ADD_FAILURE() << "a guard settled a crash that did not happen";
}

// The thread's stack guarantee: asked for 0 bytes, SetThreadStackGuarantee changes nothing.
ULONG stack_guarantee() {
  ULONG guarantee = 0;
  EXPECT_TRUE(::SetThreadStackGuarantee(&guarantee)) << ::GetLastError();
  return guarantee;
}

// What a stack overflow leaves for the filter and its unwinding of the thread's frames: 64 KiB,
// which the system keeps in whole pages.
TEST(CrashGuardEnabled, GuaranteesItsThreadSixtyFourKibibytesOfStackForACrash) {
  ASSERT_TRUE(platform::crash::enable(std::chrono::milliseconds(10000)));
  ASSERT_LT(stack_guarantee(), ULONG{64} << 10);
  const platform::crash::Guard guard("guarded", never_called, nullptr);
  EXPECT_EQ(stack_guarantee(), ULONG{64} << 10);
}

}  // namespace
