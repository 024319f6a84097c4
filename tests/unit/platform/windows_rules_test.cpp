// The pure rules of the Windows file steps: which form a path is given in, when the classic
// call stands in for the one with POSIX semantics, and which reparse points are links. They
// hold no system call, so the Linux build tests them too.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "os.hpp"
#include "rules/halves.hpp"
#include "rules/long_path.hpp"
#include "rules/posix_semantics.hpp"
#include "rules/processor_count.hpp"
#include "rules/reparse_kind.hpp"

namespace {

// A path of exactly `length` characters: `head` and then folders of ten characters.
std::wstring path_of(std::wstring_view head, std::size_t length) {
  std::wstring path(head);
  while (path.size() < length) path += L"\\folder_xy";
  path.resize(length, L'x');
  return path;
}

struct FormCase {
  const char* what;
  std::wstring given;
  std::wstring full;
  std::wstring form;  // empty: as given
};

TEST(LongPath, TheFormEachPathIsGivenIn) {
  // CreateDirectoryW takes at most 247 characters: 248 need the long form.
  const std::wstring drive_long = path_of(LR"(C:\logs)", 248);
  const std::wstring drive_short = path_of(LR"(C:\logs)", 247);
  const std::wstring share_long = path_of(LR"(\\server\share\logs)", 300);
  const std::wstring relative = path_of(LR"(logs)", 280);
  const std::wstring forward = path_of(L"//?/C:/logs", 280);
  const std::wstring forward_full = LR"(\\?\C:\logs)" + forward.substr(11);
  const FormCase cases[] = {
      {"short: as given", drive_short, drive_short, L""},
      // The bound is the absolute form's length, however short the path as written.
      {"relative, absolute form of 247: as given", L"logs", drive_short, L""},
      {"relative, absolute form of 248: long", L"logs", drive_long, LR"(\\?\)" + drive_long},
      {"short relative: as given", L"logs\\a", L"C:\\work\\logs\\a", L""},
      {"long on a drive", drive_long, drive_long, LR"(\\?\)" + drive_long},
      {"long on a share", share_long, share_long, LR"(\\?\UNC\)" + share_long.substr(2)},
      {"relative: made absolute first", relative, L"C:\\work\\" + relative,
       LR"(\\?\C:\work\)" + relative},
      {"forward slashes: the absolute form's backslashes", L"C:/logs/" + relative,
       L"C:\\logs\\" + relative, LR"(\\?\C:\logs\)" + relative},
      {"dots: resolved in the absolute form", L"C:\\logs\\..\\" + relative, L"C:\\" + relative,
       LR"(\\?\C:\)" + relative},
      {"lower-case drive", L"d:\\" + relative, L"d:\\" + relative, LR"(\\?\d:\)" + relative},
      // Every letter is a drive, the first and the last too, and the characters beside them none.
      {"drive A", L"A:\\" + relative, L"A:\\" + relative, LR"(\\?\A:\)" + relative},
      {"drive Z", L"Z:\\" + relative, L"Z:\\" + relative, LR"(\\?\Z:\)" + relative},
      {"drive a", L"a:\\" + relative, L"a:\\" + relative, LR"(\\?\a:\)" + relative},
      {"drive z", L"z:\\" + relative, L"z:\\" + relative, LR"(\\?\z:\)" + relative},
      {"no drive before A", L"@:\\" + relative, L"@:\\" + relative, L""},
      {"no drive after Z", L"[:\\" + relative, L"[:\\" + relative, L""},
      {"no drive before a", L"`:\\" + relative, L"`:\\" + relative, L""},
      {"no drive after z", L"{:\\" + relative, L"{:\\" + relative, L""},
      {"already long: as given", LR"(\\?\)" + drive_long, LR"(\\?\)" + drive_long, L""},
      // Only backslashes make the prefix verbatim: written with slashes, the system parses
      // the path, and its absolute form is the long form already.
      {"long, the prefix with forward slashes: the absolute form", forward, forward_full,
       forward_full},
      {"short, the prefix with forward slashes: as given", L"//?/C:/logs/a", L"\\\\?\\C:\\logs\\a",
       L""},
      {"already long on a share: as given", LR"(\\?\UNC\)" + share_long.substr(2),
       LR"(\\?\UNC\)" + share_long.substr(2), L""},
      // The absolute form roots it on the current drive, as any path that starts with one
      // backslash.
      {"an NT path: as given", LR"(\??\)" + drive_long, LR"(C:\??\)" + drive_long, L""},
      {"a device: as given", LR"(\\.\pipe\)" + relative, LR"(\\.\pipe\)" + relative, L""},
      {"a device named by the absolute form: as given", L"NUL", LR"(\\.\NUL)", L""},
      {"neither drive nor share: as given", relative, relative, L""},
      {"a colon after no drive letter: as given", L"1:\\" + relative, L"1:\\" + relative, L""},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(platform::detail::long_form(c.given, c.full) == c.form);
  }
}

struct ChoiceCase {
  const char* what;
  std::optional<std::uint32_t> posix_answer;  // nothing: done
  bool classic_called;
  int error;  // of the result; 0: success
};

TEST(PosixSemantics, TheClassicCallOnlyWhereTheSystemRefusesTheClass) {
  constexpr int classic_error = 32;  // whatever the classic call answers, unchanged
  constexpr ChoiceCase cases[] = {
      {"done with POSIX semantics", std::nullopt, false, 0},
      {"the class unknown (Windows before 10 1709, Wine 8)", 87, true, classic_error},
      {"not supported by the file system", 50, true, classic_error},
      {"an invalid function of the volume", 1, true, classic_error},
      {"an invalid level (STATUS_INVALID_INFO_CLASS)", 124, true, classic_error},
      {"a limitation of the file system", 665, true, classic_error},
      {"a failure that reports no error: refused, never done", 0, true, classic_error},
      {"access denied: the system's own answer", 5, false, 5},
      {"not found", 2, false, 2},
      {"a sharing violation", 32, false, 32},
      {"on another volume, never copied", 17, false, 17},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    int posix_calls = 0;
    int classic_calls = 0;
    const auto result = platform::detail::posix_first(
        [&]() -> std::optional<std::uint32_t> {
          ++posix_calls;
          return c.posix_answer;
        },
        [&]() -> std::expected<void, std::error_code> {
          ++classic_calls;
          return std::unexpected(std::error_code(classic_error, std::system_category()));
        });
    EXPECT_EQ(posix_calls, 1);
    EXPECT_EQ(classic_calls, c.classic_called ? 1 : 0);
    EXPECT_EQ(result ? 0 : result.error().value(), c.error);
    if (!result) {
      EXPECT_EQ(result.error().category(), std::system_category());
    }
  }
}

struct KindCase {
  const char* what;
  std::uint32_t attributes;
  std::uint32_t tag;
  platform::os::Kind kind;
};

TEST(ReparseKind, EveryNameSurrogateIsALinkAndNoOtherReparsePoint) {
  using platform::os::Kind;
  constexpr std::uint32_t directory = 0x10;
  constexpr std::uint32_t reparse = 0x400;
  constexpr std::uint32_t normal = 0x80;
  constexpr KindCase cases[] = {
      {"a file", normal, 0, Kind::other},
      {"a file with a reparse point (a symbolic link to a file)", reparse, 0xA000000C, Kind::other},
      {"a directory", directory, 0, Kind::directory},
      {"a directory with a stale tag but no reparse point", directory, 0xA000000C, Kind::directory},
      {"a junction", directory | reparse, 0xA0000003, Kind::directory_link},
      {"a symbolic link to a directory", directory | reparse, 0xA000000C, Kind::directory_link},
      {"a OneDrive folder", directory | reparse, 0x9000601A, Kind::directory},
      {"a container folder", directory | reparse, 0x90001018, Kind::directory},
      {"an app execution alias folder", directory | reparse, 0x8000001B, Kind::directory},
      {"a WSL symbolic link", directory | reparse, 0xA000001D, Kind::directory_link},
      {"a global reparse point", directory | reparse, 0xA0000019, Kind::directory_link},
      {"a container's link (WCI)", directory | reparse, 0xA0000027, Kind::directory_link},
      {"a bare name surrogate bit of a third party", directory | reparse, 0x20000001,
       Kind::directory_link},
      {"a third party's tag without it", directory | reparse, 0xC0000001, Kind::directory},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::detail::entry_kind(c.attributes, c.tag), c.kind);
  }
}

struct AskCase {
  const char* what;
  std::uint32_t attributes;
  bool tag_asked;
  platform::os::Kind kind;  // with the tag of a junction, where it is asked
};

// Wine makes no links, so which entries have their tag read is shown with the tag faked.
TEST(ReparseKind, OnlyADirectoryWithAReparsePointHasItsTagRead) {
  using platform::os::Kind;
  constexpr std::uint32_t directory = 0x10;
  constexpr std::uint32_t reparse = 0x400;
  constexpr AskCase cases[] = {
      {"a file", 0x80, false, Kind::other},
      {"a file with a reparse point", reparse, false, Kind::other},
      {"a directory", directory, false, Kind::directory},
      {"a junction", directory | reparse, true, Kind::directory_link},
  };
  for (const AskCase& c : cases) {
    SCOPED_TRACE(c.what);
    int asked = 0;
    const auto kind = platform::detail::kind_by_attributes(
        c.attributes, [&]() -> std::expected<std::uint32_t, std::error_code> {
          ++asked;
          return 0xA0000003;
        });
    EXPECT_EQ(asked, c.tag_asked ? 1 : 0);
    ASSERT_TRUE(kind);
    EXPECT_EQ(*kind, c.kind);
  }
  // A tag that cannot be read is the error of the look.
  const auto unreadable = platform::detail::kind_by_attributes(
      directory | reparse, []() -> std::expected<std::uint32_t, std::error_code> {
        return std::unexpected(std::error_code(5, std::system_category()));
      });
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().value(), 5);
}

struct ProcessorCase {
  const char* what;
  platform::detail::ProcessorFacts facts;
  std::size_t count;
};

TEST(ProcessorCount, OneGroupBeforeServer2022AndEveryGroupFromIt) {
  constexpr std::uint64_t whole = ~std::uint64_t{0};  // 64 processors
  constexpr std::uint32_t windows_10 = 19045;
  constexpr std::uint32_t server_2019 = 17763;
  constexpr std::uint32_t server_2022 = 20348;
  constexpr std::uint32_t windows_11 = 22631;
  // 96 processors in two groups of 64 and 32; the process's primary group is the first.
  constexpr ProcessorCase cases[] = {
      {"Windows 10: the primary group", {whole, whole, 96, 64, windows_10}, 64},
      {"Server 2019: the primary group", {whole, whole, 96, 64, server_2019}, 64},
      {"the build before Server 2022: the primary group",
       {whole, whole, 96, 64, server_2022 - 1},
       64},
      {"Server 2022: every group", {whole, whole, 96, 64, server_2022}, 96},
      {"Windows 11: every group", {whole, whole, 96, 64, windows_11}, 96},
      {"Windows 11, threads already in both groups (no mask)", {0, 0, 96, 64, windows_11}, 96},
      {"Windows 10 in the smaller group", {0xffffffff, 0xffffffff, 96, 32, windows_10}, 32},
      {"a build unknown: the primary group", {whole, whole, 96, 64, 0}, 64},
      {"a narrowed mask, whatever the build", {0b1011, whole, 96, 64, windows_11}, 3},
      {"a narrowed mask on Windows 10", {0b1, whole, 96, 64, windows_10}, 1},
      {"one group of 8: all of it", {0xff, 0xff, 8, 8, windows_10}, 8},
      {"the primary group unknown: every group", {whole, whole, 96, 0, windows_10}, 96},
      {"the primary group never asked: every group",
       {.process_mask = whole, .system_mask = whole, .all_groups = 96, .build = windows_10},
       96},
      {"nothing answered", {0, 0, 0, 0, 0}, 0},
  };
  for (const ProcessorCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::detail::processors_to_count(c.facts), c.count);
  }
}

// A file's index and a FILETIME come in two halves; each half keeps its own place.
TEST(FromHalves, PutsTheHighHalfAboveTheLow) {
  using platform::detail::from_halves;
  EXPECT_EQ(from_halves(0x01234567U, 0x89ABCDEFU), 0x0123456789ABCDEFU);
  EXPECT_EQ(from_halves(1U, 0U), std::uint64_t{1} << 32U);
  EXPECT_EQ(from_halves(0U, 0xFFFFFFFFU), 0xFFFFFFFFU);
  EXPECT_EQ(from_halves(0xFFFFFFFFU, 0xFFFFFFFFU), ~std::uint64_t{0});
}

}  // namespace
