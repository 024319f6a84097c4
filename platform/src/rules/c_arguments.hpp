#pragma once
// The arguments as the C runtime hands them to main: the only form on Linux, and Windows' last
// resort when its wide command line cannot be read.

#include <string>
#include <vector>

namespace platform::detail {

/// The first `argc` strings of `argv`, ending early at a null one; none without an `argv`.
[[nodiscard]] inline std::vector<std::string> c_arguments(int argc, const char* const* argv) {
  std::vector<std::string> out;
  if (argv == nullptr) return out;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) out.emplace_back(argv[i]);
  return out;
}

}  // namespace platform::detail
