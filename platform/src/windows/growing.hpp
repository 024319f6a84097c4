#pragma once
// The one loop for the Windows calls that answer a buffer too small with the size they need,
// so that no call site measures once and trusts the measure: the answer may grow between two
// calls (an environment variable, the current directory).

#include <windows.h>

#include <string>

namespace platform::windows {

/// Calls `ask(text.data(), size)` at the size of `text`, then at each size the answer asks
/// for, until the answer fits. `ask` answers as GetFullPathNameW does: 0 when it fails, the
/// length written when it is less than `size`, and otherwise the size it needs, terminator
/// included. Answers the last answer: the length, to which `text` is then cut, or 0 when a
/// call failed (`text` as that call left it, and the call's last error untouched).
template <typename Ask>
[[nodiscard]] DWORD fill_growing(std::wstring& text, Ask ask) {
  for (;;) {
    const auto size = static_cast<DWORD>(text.size());
    const DWORD length = ask(text.data(), size);
    if (length == 0) return 0;
    if (length < size) {
      text.resize(length);
      return length;
    }
    text.resize(length);
  }
}

}  // namespace platform::windows
