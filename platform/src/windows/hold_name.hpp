#pragma once
// The name of the mutex that holds a directory, apart so that a test can put another kind of
// object under it.

#include <filesystem>
#include <string>

#include "os.hpp"

namespace platform::os {

/// `Local\corvane_hold_` and a hash of `dir`'s full path, in upper case as the file system
/// compares names: one name for every way of writing one directory, in the session's own
/// namespace.
[[nodiscard]] Result<std::wstring> hold_name(const std::filesystem::path& dir);

}  // namespace platform::os
