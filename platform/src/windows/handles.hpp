#pragma once
// Owners of what the system hands out for the caller to give back, so that a throw between
// the taking and the giving back leaks nothing.

#include <windows.h>

#include <memory>

namespace platform::windows {

struct CloseFind {
  void operator()(HANDLE h) const noexcept { ::FindClose(h); }
};
/// A search handle from FindFirstFileW (never INVALID_HANDLE_VALUE).
using FindHandle = std::unique_ptr<void, CloseFind>;

struct FreeLocal {
  void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};
/// Memory that the system allocated with LocalAlloc for the caller (CommandLineToArgvW,
/// FormatMessageW with FORMAT_MESSAGE_ALLOCATE_BUFFER).
template <typename T>
using LocalMemory = std::unique_ptr<T, FreeLocal>;

}  // namespace platform::windows
