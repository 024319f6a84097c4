#pragma once
// The program's modules: the paths of their files, and functions that only some versions of
// Windows export, looked up at run time.

#include <windows.h>

#include <array>
#include <functional>
#include <span>
#include <string>

namespace platform::windows {

/// The full path of the file of `module` (nullptr: the program), however long; empty when
/// the system cannot say.
[[nodiscard]] std::wstring module_path(HMODULE module);

using Modules = std::span<const wchar_t* const>;

/// The function `name` of the first of `modules` (already loaded, by file name) that exports
/// it, converted to `Fn`; nullptr when none does.
template <typename Fn>
[[nodiscard]] Fn find_export(Modules modules, const char* name);

/// Where SetThreadDescription is: Windows 10 1607 and Server 2016 export it from kernelbase.dll
/// alone, later systems from kernel32.dll too, older ones not at all.
inline constexpr std::array<const wchar_t*, 2> thread_description_modules = {L"kernel32.dll",
                                                                             L"kernelbase.dll"};

namespace detail {

/// What GetModuleFileNameW does: fills at most `size` units of `buffer` and answers the
/// length written, `size` when the text was cut, 0 on failure.
using FillPath = std::function<DWORD(wchar_t* buffer, DWORD size)>;
/// Asks `fill` with ever larger buffers until the whole text fits; empty when it fails or
/// needs more than any path can hold.
[[nodiscard]] std::wstring read_growing(const FillPath& fill);

/// What GetProcAddress over GetModuleHandleW answers for one module and name; nullptr when
/// the module is not loaded or lacks the name.
using LookUp = std::function<FARPROC(const wchar_t* module, const char* name)>;
[[nodiscard]] FARPROC first_export(Modules modules, const char* name, const LookUp& look_up);

}  // namespace detail

template <typename Fn>
Fn find_export(Modules modules, const char* name) {
  const FARPROC proc = detail::first_export(modules, name, [](const wchar_t* m, const char* n) {
    const HMODULE module = ::GetModuleHandleW(m);
    return module != nullptr ? ::GetProcAddress(module, n) : nullptr;
  });
  // Through void(*)(), which converts to any function pointer type without a warning.
  return proc != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc)) : nullptr;
}

}  // namespace platform::windows
