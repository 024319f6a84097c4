#pragma once
// A link to a directory, made as each system lets a test make one.

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "windows_system.hpp"

namespace test_support {

// A link to the directory `target`: a symbolic link on POSIX; on Windows, where symbolic links
// need a privilege or Developer Mode, a junction, which needs none. Wine 8 makes neither
// (CreateSymbolicLinkW answers success and makes nothing, a mount point is refused with 50):
// there the tree holds no link, and false is returned.
inline bool make_directory_link(const std::filesystem::path& target,
                                const std::filesystem::path& link) {
#ifdef _WIN32
  const DWORD error = test_support::make_junction(target.native(), link.native());
  if (test_support::under_wine()) {
    EXPECT_EQ(error, DWORD{ERROR_NOT_SUPPORTED});
    EXPECT_FALSE(std::filesystem::exists(link));
    return false;
  }
  EXPECT_EQ(error, 0u);
  return error == 0;
#else
  std::error_code ec;
  std::filesystem::create_directory_symlink(target, link, ec);
  EXPECT_FALSE(ec) << ec.message();
  return !ec;
#endif
}

}  // namespace test_support
