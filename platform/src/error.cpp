#include "platform/error.hpp"

#include <algorithm>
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

// The phrase of each kind.
struct Phrase {
  ErrorKind kind;
  std::string_view text;
};
constexpr Phrase phrases[] = {
    {ErrorKind::not_found, "not found"},
    {ErrorKind::permission_denied, "permission denied"},
    {ErrorKind::already_exists, "already exists"},
    {ErrorKind::not_a_directory, "not a directory"},
    {ErrorKind::is_a_directory, "is a directory"},
    {ErrorKind::directory_not_empty, "directory not empty"},
    {ErrorKind::broken_pipe, "broken pipe"},
    {ErrorKind::storage_full, "storage full"},
    {ErrorKind::invalid_input, "invalid input"},
    {ErrorKind::interrupted, "interrupted"},
    {ErrorKind::write_zero, "write zero"},
    {ErrorKind::other, "other"},
};

constexpr std::string_view phrase_of(ErrorKind kind) noexcept {
  for (const Phrase& row : phrases) {
    if (row.kind == kind) return row.text;
  }
  return {};
}

// Every kind, up to the last, has its phrase, and only one.
constexpr bool every_kind_has_one_phrase() noexcept {
  for (auto k = 0; k <= static_cast<int>(ErrorKind::other); ++k) {
    const auto kind = static_cast<ErrorKind>(k);
    if (std::count_if(std::begin(phrases), std::end(phrases),
                      [kind](const Phrase& row) { return row.kind == kind; }) != 1) {
      return false;
    }
  }
  return std::size(phrases) == static_cast<std::size_t>(ErrorKind::other) + 1;
}
static_assert(every_kind_has_one_phrase());

}  // namespace

const std::error_category& write_zero_category() noexcept {
  static const WriteZeroCategory category;
  return category;
}

std::error_code write_zero_error() noexcept {
  return {1, write_zero_category()};
}

namespace detail {

ErrorKind portable_kind(const std::error_code& ec) noexcept {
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

ErrorKind kind_of(const std::error_code& ec) noexcept {
  if (ec.category() == write_zero_category()) return ErrorKind::write_zero;
  if (ec.category() == std::system_category()) return system_kind(ec.value());
  return portable_kind(ec);
}

}  // namespace detail

std::string_view error_kind(const std::error_code& ec) noexcept {
  return phrase_of(detail::kind_of(ec));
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
