#include "module.hpp"

#include <string>

namespace platform::windows {
namespace detail {

std::wstring read_growing(const FillPath& fill) {
  // A path of the long form holds at most 32767 units; a cut one comes back as long as the
  // buffer, also where the system sets no error for it (Windows XP).
  constexpr DWORD largest = 32768;
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const auto size = static_cast<DWORD>(text.size());
    const DWORD length = fill(text.data(), size);
    if (length == 0) return {};
    if (length < size) {
      text.resize(length);
      return text;
    }
    if (size >= largest) return {};
    text.resize(size * 2 < largest ? size * 2 : largest);
  }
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
