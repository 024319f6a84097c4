#pragma once
// What the Windows file steps (fs.cpp, fs_remove.cpp) share.

#include <windows.h>

#include <expected>
#include <filesystem>
#include <system_error>

#include "os.hpp"
#include "platform/error.hpp"
#include "windows/system_path.hpp"

namespace platform::os::windows_fs {

using windows::SystemPath;

inline constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline std::unexpected<std::error_code> fail() noexcept {
  return std::unexpected(last_error());
}

/// The attributes of `p` itself, as GetFileAttributesW gives them.
inline Result<DWORD> attributes_of(const std::filesystem::path& p) {
  const DWORD attributes = ::GetFileAttributesW(SystemPath(p.c_str()).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return attributes;
  return fail();
}

}  // namespace platform::os::windows_fs
