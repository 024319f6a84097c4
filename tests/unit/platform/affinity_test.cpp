// The processor count on a kernel that knows more processors than the first set asked for
// holds: the set is grown until the kernel takes it. No machine here has that many, so the
// test stands in for the kernel: this sched_getaffinity takes the place of the C library's in
// the whole of platform_tests, and passes every call on to it unless a test has armed it.
#include <dlfcn.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/process.hpp"

#if defined(__GLIBC__) && defined(CPU_COUNT_S)
namespace {

// How many processors the kernel stood in for knows of; 0 passes every call on.
std::atomic<std::size_t> kernel_processors{0};
std::atomic<int> calls{0};

// The processors the thread may run on there: one in each of the first sets asked for.
constexpr std::size_t allowed[] = {0, 1500, 4095};

}  // namespace

extern "C" int sched_getaffinity(pid_t pid, std::size_t size, cpu_set_t* set) noexcept {
  if (kernel_processors.load() == 0) {
    using Real = int (*)(pid_t, std::size_t, cpu_set_t*);
    static const Real real = [] {
      Real found = nullptr;
      void* const symbol = ::dlsym(RTLD_NEXT, "sched_getaffinity");
      std::memcpy(&found, &symbol, sizeof found);
      return found;
    }();
    return real(pid, size, set);
  }
  // A caller that keeps asking is cut off rather than left to loop.
  if (++calls > 64) {
    errno = EFAULT;
    return -1;
  }
  // The kernel's own rule: the set must hold every processor it knows of.
  if (size * 8 < kernel_processors.load()) {
    errno = EINVAL;
    return -1;
  }
  std::memset(set, 0, size);
  for (const std::size_t cpu : allowed) CPU_SET_S(cpu, size, set);
  return 0;
}

namespace {

TEST(Processors, TheSetGrowsUntilItHoldsEveryProcessorTheKernelKnows) {
  for (const std::size_t known : {std::size_t{4096}, std::size_t{65536}}) {
    SCOPED_TRACE(known);
    calls = 0;
    kernel_processors = known;
    const std::size_t counted = platform::process::logical_processors();
    kernel_processors = 0;
    EXPECT_EQ(counted, std::size(allowed));
  }
}

}  // namespace
#endif
