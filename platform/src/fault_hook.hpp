#pragma once
// The hook at the top of each file operation. It expands to nothing in the program's build;
// only the test-only build of the services (PLATFORM_FAULT_INJECTION) can fail an operation.

#ifdef PLATFORM_FAULT_INJECTION
#include "platform/fs_faults.hpp"

// Fails the enclosing operation with the injected error.
#define PLATFORM_FS_FAULT(op, ...)                                                      \
  do {                                                                                  \
    if (const auto injected_ =                                                          \
            ::platform::fs::faults::hit(::platform::fs::faults::Op::op, __VA_ARGS__)) { \
      return std::unexpected(*injected_);                                               \
    }                                                                                   \
  } while (false)
// The same for an append, which names its bytes rather than a path.
#define PLATFORM_FS_FAULT_BYTES(op, bytes)                                              \
  do {                                                                                  \
    if (const auto injected_ =                                                          \
            ::platform::fs::faults::hit_bytes(::platform::fs::faults::Op::op, bytes)) { \
      return std::unexpected(*injected_);                                               \
    }                                                                                   \
  } while (false)
// A step that must run whatever comes (the close of a file written whole) has its status
// replaced by the injected error after it ran.
#define PLATFORM_FS_FAULT_STATUS(op, p, status)                                                  \
  do {                                                                                           \
    if (const auto injected_ = ::platform::fs::faults::hit(::platform::fs::faults::Op::op, p)) { \
      status = std::unexpected(*injected_);                                                      \
    }                                                                                            \
  } while (false)
// An existence query cannot fail: an injected failure is an answer of "absent".
#define PLATFORM_FS_FAULT_ABSENT(p)                                                       \
  do {                                                                                    \
    if (::platform::fs::faults::hit(::platform::fs::faults::Op::exists, p)) return false; \
  } while (false)
#else
#define PLATFORM_FS_FAULT(op, ...) static_cast<void>(0)
#define PLATFORM_FS_FAULT_BYTES(op, bytes) static_cast<void>(0)
#define PLATFORM_FS_FAULT_STATUS(op, p, status) static_cast<void>(0)
#define PLATFORM_FS_FAULT_ABSENT(p) static_cast<void>(0)
#endif
