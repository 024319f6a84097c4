#pragma once
// The owner of what a system call hands out for the caller to give back (a descriptor, a
// HANDLE, a directory listing), so that no path out of a function, an error's included, can
// forget to give it back or give it back twice. Each system names its kinds:
// posix/descriptors.hpp, windows/handles.hpp.

namespace platform::detail {

/// Owns one `Kind::Value` and gives it back once, by `Kind::give_back`, when it ends or is
/// reset; a value for which `Kind::holds` is false (a failed call's answer) is owned as
/// nothing. Move-only: the moved-from owner and one released hold nothing.
template <typename Kind>
class Owned {
 public:
  using Value = typename Kind::Value;

  Owned() noexcept = default;
  explicit Owned(Value value) noexcept : value_(value) {}
  Owned(Owned&& other) noexcept : value_(other.release()) {}
  // Released before the reset, so that a move into itself keeps its value.
  Owned& operator=(Owned&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  /// The value, still owned.
  [[nodiscard]] Value get() const noexcept { return value_; }
  /// Whether a value is owned.
  [[nodiscard]] explicit operator bool() const noexcept { return Kind::holds(value_); }
  /// The value, no longer owned: the caller gives it back, or keeps it for good.
  [[nodiscard]] Value release() noexcept {
    const Value value = value_;
    value_ = Kind::none;
    return value;
  }
  /// Gives back what is owned, if anything, and owns `value` instead.
  void reset(Value value = Kind::none) noexcept {
    const Value old = value_;
    value_ = value;
    if (Kind::holds(old)) Kind::give_back(old);
  }

 private:
  Value value_ = Kind::none;
};

}  // namespace platform::detail
