#pragma once
// The text of a path that the Windows file calls are given: the path as the caller wrote it
// while it is short, its long form (rules/long_path.hpp) when it is not. Nothing handed back
// to a caller is made from it.

#include <string>

namespace platform::windows {

class SystemPath {
 public:
  /// For `given`, a NUL-terminated path; it must outlive this object.
  explicit SystemPath(const wchar_t* given) noexcept;
  SystemPath(const SystemPath&) = delete;
  SystemPath& operator=(const SystemPath&) = delete;

  [[nodiscard]] const wchar_t* c_str() const noexcept {
    return long_.empty() ? given_ : long_.c_str();
  }

 private:
  const wchar_t* given_;
  std::wstring long_;
};

}  // namespace platform::windows
