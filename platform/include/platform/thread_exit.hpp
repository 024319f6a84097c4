#pragma once
// What code that catches every exception needs to let a thread-exit unwind (pthread_exit,
// cancellation) go on: glibc ends the process when one is swallowed.

#include <version>  // defines __GLIBCXX__ for the test below

#if defined(__GLIBCXX__) && defined(__GLIBC__)
#include <cxxabi.h>
/// Defined where such an unwind exists: catch abi::__forced_unwind& and throw it on.
#define PLATFORM_HAS_FORCED_UNWIND 1
// What that reference binds is no C++ object (its address is null), which the
// undefined-behaviour sanitizer would report.
#define PLATFORM_LETS_THREAD_EXIT_THROUGH __attribute__((no_sanitize("null")))
#else
#define PLATFORM_LETS_THREAD_EXIT_THROUGH
#endif
