#include "platform/error.hpp"

#include <iterator>
#include <string>

#include "system_error.hpp"

namespace platform {
namespace {

class WriteZeroCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "write zero"; }
  std::string message(int) const override { return "failed to write whole buffer"; }
};

using detail::ErrorKind;

ErrorKind generic_kind(const std::error_code& ec) noexcept {
  using std::errc;
  struct Row {
    errc condition;
    ErrorKind kind;
  };
  static constexpr Row rows[] = {
      {errc::no_such_file_or_directory, ErrorKind::not_found},
      {errc::permission_denied, ErrorKind::permission_denied},
      {errc::operation_not_permitted, ErrorKind::permission_denied},
      {errc::file_exists, ErrorKind::already_exists},
      {errc::not_a_directory, ErrorKind::not_a_directory},
      {errc::is_a_directory, ErrorKind::is_a_directory},
      {errc::directory_not_empty, ErrorKind::directory_not_empty},
      {errc::broken_pipe, ErrorKind::broken_pipe},
      {errc::no_space_on_device, ErrorKind::storage_full},
      {errc::invalid_argument, ErrorKind::invalid_input},
      {errc::interrupted, ErrorKind::interrupted},
  };
  for (const Row& row : rows) {
    if (ec == row.condition) return row.kind;
  }
  return ErrorKind::other;
}

// The phrase of each kind, in the order of ErrorKind.
constexpr std::string_view phrases[] = {
    "not found",      "permission denied",   "already exists", "not a directory",
    "is a directory", "directory not empty", "broken pipe",    "storage full",
    "invalid input",  "interrupted",         "write zero",     "other",
};
static_assert(std::size(phrases) == static_cast<std::size_t>(ErrorKind::other) + 1);

}  // namespace

const std::error_category& write_zero_category() noexcept {
  static const WriteZeroCategory category;
  return category;
}

std::error_code write_zero_error() noexcept {
  return {1, write_zero_category()};
}

namespace detail {

ErrorKind kind_of(const std::error_code& ec) noexcept {
  if (ec.category() == write_zero_category()) return ErrorKind::write_zero;
  if (ec.category() == std::system_category()) return system_kind(ec.value());
  return generic_kind(ec);
}

}  // namespace detail

std::string_view error_kind(const std::error_code& ec) noexcept {
  return phrases[static_cast<std::size_t>(detail::kind_of(ec))];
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
