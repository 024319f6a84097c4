#pragma once
// The name test that tells an MSYS or Cygwin pseudo-terminal from any other named pipe. It is
// pure so that both builds can test it; only the Windows console code uses it.

#include <cstddef>
#include <string_view>

namespace platform::detail {

/// True when the last path component of a pipe name begins with "msys-" or "cygwin-" and
/// contains "-pty", as the pipes behind those terminal emulators' pseudo-terminals do.
[[nodiscard]] inline bool is_pty_pipe_name(std::wstring_view name) noexcept {
  const std::size_t slash = name.find_last_of(L"\\/");
  const std::wstring_view last = slash == std::wstring_view::npos ? name : name.substr(slash + 1);
  if (!last.starts_with(L"msys-") && !last.starts_with(L"cygwin-")) return false;
  return last.find(L"-pty") != std::wstring_view::npos;
}

}  // namespace platform::detail
