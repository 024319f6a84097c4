// The crash guard of a process that does not catch crashes: it takes nothing and leaves the
// thread's signal stack as it was. (Catching is for the whole process, so its own tests run
// the checks of crashing_checks in a process of their own.)
#include <signal.h>

#include <gtest/gtest.h>

#include "platform/crash.hpp"

namespace {

void never_called(void*, const platform::crash::Report&) {
  ADD_FAILURE() << "a guard of a process that catches no crash settled one";
}

TEST(CrashGuard, BeforeCatchingIsEnabledLeavesTheSignalStackAsItWas) {
  stack_t before{};
  ASSERT_EQ(::sigaltstack(nullptr, &before), 0);
  {
    const platform::crash::Guard guard("not guarded", never_called, nullptr);
    stack_t during{};
    ASSERT_EQ(::sigaltstack(nullptr, &during), 0);
    EXPECT_EQ(during.ss_sp, before.ss_sp);
    EXPECT_EQ(during.ss_size, before.ss_size);
    EXPECT_EQ(during.ss_flags, before.ss_flags);
  }
  // Nothing is open to say settled of, nor an end to bound.
  platform::crash::settled();
  platform::crash::bound_the_end();
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

TEST(CrashGuard, CrashesAreCaughtInEveryBuildWithoutASanitizer) {
  EXPECT_EQ(platform::crash::available(), !sanitized);
}

}  // namespace
