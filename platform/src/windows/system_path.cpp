#include "system_path.hpp"

#include <windows.h>

#include <new>
#include <string>

#include "growing.hpp"
#include "rules/long_path.hpp"

namespace platform::windows {

SystemPath::SystemPath(const wchar_t* given) noexcept : given_(given) {
  // The absolute form, as the system would make it; a short one leaves the path as it is,
  // without a copy.
  wchar_t full[MAX_PATH];
  const DWORD length = ::GetFullPathNameW(given, MAX_PATH, full, nullptr);
  if (length == 0 || length < detail::long_path_from) return;
  try {
    std::wstring whole;
    if (length < MAX_PATH) {
      whole.assign(full, length);
    } else {
      // Too small: `length` counts the terminating NUL. The current directory may change
      // between two calls, so the answer is measured again each time.
      whole.resize(length);
      const DWORD got = fill_growing(whole, [given](wchar_t* buffer, DWORD size) {
        return ::GetFullPathNameW(given, size, buffer, nullptr);
      });
      if (got == 0) return;
    }
    long_ = detail::long_form(given, whole);
  } catch (const std::bad_alloc&) {
    // Left as the caller wrote it: the file call then says that it is too long.
  }
}

}  // namespace platform::windows
