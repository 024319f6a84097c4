#pragma once
// Owners of what the system hands out for the caller to give back, so that a throw between
// the taking and the giving back leaks nothing.

#include <windows.h>

#include <memory>

#include "owned.hpp"

namespace platform::windows {

// A failed call answers INVALID_HANDLE_VALUE (CreateFileW, FindFirstFileW) or nullptr
// (CreateMutexExW, OpenProcessToken); neither is owned. The first is also the current
// process's pseudo-handle, which is never given back.
inline bool holds_handle(HANDLE h) noexcept {
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

struct ObjectKind {
  using Value = HANDLE;
  static constexpr HANDLE none = nullptr;
  static bool holds(HANDLE h) noexcept { return holds_handle(h); }
  static void give_back(HANDLE h) noexcept { static_cast<void>(::CloseHandle(h)); }
};
/// A handle of a kernel object (a file, a folder, a mutex, a token), closed once with
/// CloseHandle; a failed call's answer is none.
using ObjectHandle = detail::Owned<ObjectKind>;

struct FindKind {
  using Value = HANDLE;
  static constexpr HANDLE none = nullptr;
  static bool holds(HANDLE h) noexcept { return holds_handle(h); }
  static void give_back(HANDLE h) noexcept { static_cast<void>(::FindClose(h)); }
};
/// A search handle from FindFirstFileW, closed once with FindClose; a failed search's
/// INVALID_HANDLE_VALUE is none.
using FindHandle = detail::Owned<FindKind>;

struct FreeLocal {
  void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};
/// Memory that the system allocated with LocalAlloc for the caller (CommandLineToArgvW,
/// FormatMessageW with FORMAT_MESSAGE_ALLOCATE_BUFFER).
template <typename T>
using LocalMemory = std::unique_ptr<T, FreeLocal>;

}  // namespace platform::windows
