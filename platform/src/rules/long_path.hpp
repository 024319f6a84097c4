#pragma once
// Which form of a path the Windows file calls are given. Below 248 characters a path goes to
// them as the caller wrote it; a longer one fails there (error 3 or 206) unless it is in the
// long form: absolute, with backslashes, after the prefix \\?\ (\\?\UNC\ for a share), which
// the system passes on without its own parsing and its length limit. It is pure so that both
// builds can test it.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::detail {

/// From this many characters of its absolute form on, a path is given in the long form:
/// MAX_PATH (260) less the 12 that CreateDirectoryW keeps for an 8.3 file name below it.
inline constexpr std::size_t long_path_from = 248;

/// The long form of `given`, whose absolute form (as GetFullPathNameW makes it: drive or
/// share first, backslashes, no "." or "..") is `full`; empty when `given` serves as it is:
/// a short path, a path already in a form the system does not parse (\\?\ or \\.\), or one
/// whose absolute form is neither on a drive nor on a share. A long path written //?/ (the
/// prefix with forward slashes, which the system parses as any path) is given as `full`.
[[nodiscard]] inline std::wstring long_form(std::wstring_view given, std::wstring_view full) {
  // \\?\ and \??\ reach the system as they are; \\.\ names a device.
  for (const std::wstring_view verbatim : {LR"(\\?\)", LR"(\??\)", LR"(\\.\)"}) {
    if (given.starts_with(verbatim)) return {};
  }
  for (const std::wstring_view verbatim : {LR"(\??\)", LR"(\\.\)"}) {
    if (full.starts_with(verbatim)) return {};
  }
  if (full.size() < long_path_from) return {};
  // The absolute form of //?/C:/... is \\?\C:\..., resolved and already the long form.
  if (full.starts_with(LR"(\\?\)")) return std::wstring(full);
  const wchar_t drive = full[0];
  const bool on_drive = ((drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z')) &&
                        full[1] == L':' && full[2] == L'\\';
  if (on_drive) return LR"(\\?\)" + std::wstring(full);
  // \\server\share\... becomes \\?\UNC\server\share\...
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + std::wstring(full.substr(2));
  return {};
}

}  // namespace platform::detail
