#include "platform/error.hpp"

#include <string>

#include "system_error.hpp"

namespace platform {
namespace {

class WriteZeroCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "write zero"; }
  std::string message(int) const override { return "failed to write whole buffer"; }
};

std::string_view generic_kind(const std::error_code& ec) noexcept {
  using std::errc;
  struct Row {
    errc condition;
    std::string_view kind;
  };
  static constexpr Row rows[] = {
      {errc::no_such_file_or_directory, "not found"},
      {errc::permission_denied, "permission denied"},
      {errc::operation_not_permitted, "permission denied"},
      {errc::file_exists, "already exists"},
      {errc::not_a_directory, "not a directory"},
      {errc::is_a_directory, "is a directory"},
      {errc::directory_not_empty, "directory not empty"},
      {errc::broken_pipe, "broken pipe"},
      {errc::no_space_on_device, "storage full"},
      {errc::invalid_argument, "invalid input"},
      {errc::interrupted, "interrupted"},
  };
  for (const Row& row : rows) {
    if (ec == row.condition) return row.kind;
  }
  return "other";
}

}  // namespace

const std::error_category& write_zero_category() noexcept {
  static const WriteZeroCategory category;
  return category;
}

std::error_code write_zero_error() noexcept { return {1, write_zero_category()}; }

std::string_view error_kind(const std::error_code& ec) noexcept {
  if (ec.category() == write_zero_category()) return "write zero";
  if (ec.category() == std::system_category()) return detail::system_kind(ec.value());
  return generic_kind(ec);
}

std::string describe(const std::error_code& ec) {
  std::string out(error_kind(ec));
  out += ": ";
  if (ec.category() == std::system_category()) {
    out += detail::system_message(ec.value());
    out += " (os error ";
    out += std::to_string(ec.value());
    out += ')';
  } else {
    out += ec.message();
  }
  return out;
}

}  // namespace platform
