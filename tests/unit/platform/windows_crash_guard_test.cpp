// The crash guard of a process that does not catch crashes, on Windows: it takes nothing and
// leaves the thread's stack guarantee as it was. (Catching is for the whole process, so its
// own tests run the checks of crashing_checks in a process of their own.)
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/crash.hpp"

namespace {

void never_called(void*, const platform::crash::Report&) {
  ADD_FAILURE() << "a guard of a process that catches no crash settled one";
}

// The thread's stack guarantee: asked for 0 bytes, SetThreadStackGuarantee changes nothing.
ULONG stack_guarantee() {
  ULONG guarantee = 0;
  EXPECT_TRUE(::SetThreadStackGuarantee(&guarantee)) << ::GetLastError();
  return guarantee;
}

TEST(CrashGuard, BeforeCatchingIsEnabledLeavesTheStackGuaranteeAsItWas) {
  const ULONG before = stack_guarantee();
  {
    const platform::crash::Guard guard("not guarded", never_called, nullptr);
    EXPECT_EQ(stack_guarantee(), before);
  }
  EXPECT_EQ(stack_guarantee(), before);
  // Nothing is open to say settled of, nor an end to bound.
  platform::crash::settled();
  platform::crash::bound_the_end();
}

// No sanitizer of the Windows build takes crashes for itself.
TEST(CrashGuard, CrashesAreCaughtInEveryWindowsBuild) {
  EXPECT_TRUE(platform::crash::available());
}

}  // namespace
