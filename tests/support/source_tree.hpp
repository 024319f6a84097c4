#pragma once
// Where the repository's sources are, for tests that read them.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace test_support {

/// The source tree named by CORVANE_SOURCE_DIR (set by CTest), or an empty path. Under Wine a
/// Linux path is reached through the Z: drive.
inline std::filesystem::path source_dir() {
  const char* dir = std::getenv("CORVANE_SOURCE_DIR");
  if (dir == nullptr) return {};
  std::string text = dir;
#ifdef _WIN32
  if (!text.empty() && text.front() == '/') text = "Z:" + text;
#endif
  return std::filesystem::path(text);
}

}  // namespace test_support
