#include "module.hpp"

#include <string>

#include "growing.hpp"

namespace platform::windows {
namespace detail {

std::wstring read_growing(const FillPath& fill) {
  // A path of the long form holds at most 32767 units; a cut one comes back as long as the
  // buffer, also where the system sets no error for it (Windows XP). It answers no size, so
  // twice the buffer is asked for, up to the longest.
  constexpr DWORD largest = 32768;
  std::wstring text(MAX_PATH, L'\0');
  const DWORD length = fill_growing(text, [&fill](wchar_t* buffer, DWORD size) -> DWORD {
    const DWORD got = fill(buffer, size);
    if (got < size) return got;
    if (size >= largest) return 0;
    return size * 2 < largest ? size * 2 : largest;
  });
  if (length == 0) return {};
  return text;
}

FARPROC first_export(Modules modules, const char* name, const LookUp& look_up) {
  for (const wchar_t* module : modules) {
    if (const FARPROC proc = look_up(module, name); proc != nullptr) return proc;
  }
  return nullptr;
}

}  // namespace detail

std::wstring module_path(HMODULE module) {
  return detail::read_growing(
      [module](wchar_t* buffer, DWORD size) { return ::GetModuleFileNameW(module, buffer, size); });
}

}  // namespace platform::windows
