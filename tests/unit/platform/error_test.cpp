#include "platform/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "system_error.hpp"
#include "windows_system.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

struct KindCase {
  int code;
  std::string_view kind;
};

#ifdef _WIN32
// Windows' own codes, which do not coincide with errno values.
constexpr KindCase system_kind_cases[] = {
    {2, "not found"},              // ERROR_FILE_NOT_FOUND
    {3, "not found"},              // ERROR_PATH_NOT_FOUND
    {5, "permission denied"},      // ERROR_ACCESS_DENIED
    {1314, "permission denied"},   // ERROR_PRIVILEGE_NOT_HELD: a symbolic link without the right
    {183, "already exists"},       // ERROR_ALREADY_EXISTS
    {80, "already exists"},        // ERROR_FILE_EXISTS
    {267, "not a directory"},      // ERROR_DIRECTORY
    {336, "is a directory"},       // ERROR_DIRECTORY_NOT_SUPPORTED
    {145, "directory not empty"},  // ERROR_DIR_NOT_EMPTY
    {109, "broken pipe"},          // ERROR_BROKEN_PIPE
    {232, "broken pipe"},          // ERROR_NO_DATA
    {233, "broken pipe"},          // ERROR_PIPE_NOT_CONNECTED
    {112, "storage full"},         // ERROR_DISK_FULL
    {39, "storage full"},          // ERROR_HANDLE_DISK_FULL
    {87, "invalid input"},         // ERROR_INVALID_PARAMETER
    {123, "invalid input"},        // ERROR_INVALID_NAME
    {32, "other"},                 // ERROR_SHARING_VIOLATION: in use, not forbidden
    {17, "other"},                 // ERROR_NOT_SAME_DEVICE
    {4, "other"},                  // ERROR_TOO_MANY_OPEN_FILES, errno's EINTR
};
#else
constexpr KindCase system_kind_cases[] = {
    {ENOENT, "not found"},
    {EACCES, "permission denied"},
    {EPERM, "permission denied"},
    {EEXIST, "already exists"},
    {ENOTDIR, "not a directory"},
    {EISDIR, "is a directory"},
    {ENOTEMPTY, "directory not empty"},
    {EPIPE, "broken pipe"},
    {ENOSPC, "storage full"},
    {EINVAL, "invalid input"},
    {EINTR, "interrupted"},
    {EXDEV, "other"},
    {EBUSY, "other"},
};
#endif

TEST(ErrorKind, SystemCodes) {
  for (const KindCase& c : system_kind_cases) {
    SCOPED_TRACE(c.code);
    const std::error_code ec(c.code, std::system_category());
    EXPECT_EQ(platform::error_kind(ec), c.kind);
    EXPECT_EQ(platform::describe(ec).substr(0, c.kind.size() + 2), std::string(c.kind) + ": ");
  }
}

TEST(ErrorKind, PortableConditions) {
  EXPECT_EQ(platform::error_kind(std::make_error_code(std::errc::no_such_file_or_directory)),
            "not found");
  EXPECT_EQ(platform::error_kind(std::make_error_code(std::errc::value_too_large)), "other");
  EXPECT_EQ(platform::error_kind(platform::write_zero_error()), "write zero");
}

TEST(Describe, SystemErrorNamesKindMessageAndCode) {
  // Code 2 means "not found" on both systems: ENOENT and ERROR_FILE_NOT_FOUND.
  const std::string text = platform::describe(std::error_code(2, std::system_category()));
  const std::string_view prefix = "not found: ";
  const std::string_view suffix = " (os error 2)";
  ASSERT_GT(text.size(), prefix.size() + suffix.size());
  EXPECT_TRUE(text.starts_with(prefix)) << text;
  EXPECT_TRUE(text.ends_with(suffix)) << text;
}

TEST(Describe, WriteZero) {
  EXPECT_EQ(platform::describe(platform::write_zero_error()),
            "write zero: failed to write whole buffer");
}

TEST(Describe, OtherCategoryHasNoCode) {
  const std::string text = platform::describe(std::make_error_code(std::errc::value_too_large));
  EXPECT_TRUE(text.starts_with("other: ")) << text;
  EXPECT_EQ(text.find("os error"), std::string::npos) << text;
}

TEST(SystemMessage, HasNoTrailingLineBreakOrFullStop) {
  for (const KindCase& c : system_kind_cases) {
    SCOPED_TRACE(c.code);
    const std::string text = platform::detail::system_message(c.code);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
    EXPECT_NE(text.back(), '.');
  }
}

#ifdef _WIN32
TEST(SystemMessage, KeepsTheInsertsOfAMessageThatHasThem) {
  // ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application." (Wine: "Bad EXE format for
  // %1."): looked up with its inserts filled, a message without arguments fails.
  const std::string text = platform::detail::system_message(193);
  EXPECT_NE(text.find("%1"), std::string::npos) << text;
  EXPECT_EQ(platform::describe(std::error_code(193, std::system_category())),
            "other: " + text + " (os error 193)");
}

TEST(SystemMessage, GivesBackTheSystemsBuffer) {
  static_cast<void>(platform::detail::system_message(2));
  const std::size_t before = test_support::heap_blocks_in_use();
  for (int i = 0; i < 200; ++i) static_cast<void>(platform::detail::system_message(2));
  EXPECT_LT(test_support::heap_blocks_in_use(), before + 50);
}
#endif

}  // namespace
