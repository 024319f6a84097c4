// The Windows file steps as Windows and Wine run them: long paths, names freed by a delete and
// replaced by a rename while another process holds the file, and hidden or system files. Where
// Wine 8 parts from Windows 10 and 11 the test knows it runs there and asserts Wine's own
// behaviour.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log_notation.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "rename_request.hpp"
#include "system_path.hpp"
#include "temp_dir.hpp"
#include "windows_system.hpp"
#include "wine_links.hpp"

namespace {

namespace fs = platform::fs;
using test_support::TempDir;

using test_support::share_all;

// The logger's own names of the active file and of archive 1.
std::filesystem::path active_in(const TempDir& tmp) {
  return tmp.path() / test_support::active_file;
}
std::filesystem::path archive_1_in(const TempDir& tmp) {
  return tmp.path() / app::logging::archive_name(1).view();
}

std::string read(const std::filesystem::path& p) {
  auto bytes = fs::read_file(p);
  return bytes ? *bytes : "<unreadable: " + platform::describe(bytes.error()) + ">";
}

using test_support::Viewer;

// A folder below `base` whose absolute path is `length` characters long, made there.
std::filesystem::path deep_folder(const std::filesystem::path& base, std::size_t length) {
  std::filesystem::path p = base;
  // Each folder adds 12 characters; the last one takes what is left, at least 1.
  while (p.native().size() + 12 + 2 <= length) p /= L"folder_0123";
  const std::size_t rest = length - p.native().size() - 1;
  p /= std::wstring(rest, L'z');
  EXPECT_EQ(p.native().size(), length);
  EXPECT_TRUE(fs::create_directories(p)) << p.string();
  return p;
}

// Under Wine most file calls take long paths as they are, so what shows the long form there is
// the text the calls are given.
TEST(WindowsLongPaths, TheFileCallsAreGivenTheLongFormOfALongPath) {
  TempDir tmp;
  const std::wstring short_path = (tmp.path() / L"short").native();
  const platform::windows::SystemPath as_given(short_path.c_str());
  EXPECT_EQ(as_given.c_str(), short_path.c_str());

  const std::wstring long_path = (tmp.path() / std::wstring(260, L'l')).native();
  const platform::windows::SystemPath long_form(long_path.c_str());
  EXPECT_TRUE(std::wstring_view(long_form.c_str()) == LR"(\\?\)" + long_path)
      << fs::to_utf8(long_form.c_str());

  wchar_t saved[MAX_PATH];
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  ASSERT_TRUE(::SetCurrentDirectoryW(tmp.path().c_str()));
  const std::wstring relative = L"a/b/" + std::wstring(250, L'r');
  const platform::windows::SystemPath made_absolute(relative.c_str());
  const std::wstring absolute = made_absolute.c_str();
  ::SetCurrentDirectoryW(saved);
  EXPECT_TRUE(absolute == LR"(\\?\)" + tmp.path().native() + L"\\a\\b\\" + std::wstring(250, L'r'))
      << fs::to_utf8(absolute);
}

// The bound lies where CreateDirectoryW's does: an absolute form of 247 characters is given as
// it is, one of 248 in the long form, whether the caller wrote it absolute or relative (Wine
// takes 248 either way; Windows refuses it in the short form). Around MAX_PATH the answer
// comes from the second, measured call.
TEST(WindowsLongPaths, TheLongFormStartsAt248CharactersOfTheAbsoluteForm) {
  TempDir tmp;
  wchar_t saved[MAX_PATH];
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  ASSERT_TRUE(::SetCurrentDirectoryW(tmp.path().c_str()));
  const std::wstring base = tmp.path().native() + L"\\";
  for (const std::size_t length : {247u, 248u, 259u, 260u, 261u}) {
    ASSERT_LT(base.size(), 247u);
    const std::wstring name(length - base.size(), L'n');
    const std::wstring absolute = base + name;
    for (const std::wstring& given : {absolute, name}) {
      SCOPED_TRACE(fs::to_utf8(given) + " of " + std::to_string(length));
      const platform::windows::SystemPath path(given.c_str());
      if (length < 248) {
        EXPECT_EQ(path.c_str(), given.c_str());
      } else {
        EXPECT_TRUE(std::wstring_view(path.c_str()) == LR"(\\?\)" + absolute)
            << fs::to_utf8(path.c_str());
      }
    }
  }
  ::SetCurrentDirectoryW(saved);
}

// Only \\?\ written with backslashes skips the system's parsing. Written with forward slashes
// it is parsed as any path: separators turned, dots resolved, the MAX_PATH bound kept; so a
// long one is given in its absolute form, which the system writes in the long form already.
TEST(WindowsLongPaths, APathWrittenWithForwardSlashesAfterTheLongPrefixIsResolved) {
  TempDir tmp;
  std::wstring forward = tmp.path().generic_wstring();
  const std::wstring tail(260, L't');
  const std::wstring given = L"//?/" + forward + L"/a/../" + tail;
  const platform::windows::SystemPath long_path(given.c_str());
  EXPECT_TRUE(std::wstring_view(long_path.c_str()) ==
              LR"(\\?\)" + tmp.path().native() + L"\\" + tail)
      << fs::to_utf8(long_path.c_str());

  const std::wstring short_given = L"//?/" + forward + L"/a/../short";
  const platform::windows::SystemPath short_path(short_given.c_str());
  EXPECT_EQ(short_path.c_str(), short_given.c_str());

  const std::wstring verbatim = LR"(\\?\)" + tmp.path().native() + L"\\a\\..\\" + tail;
  const platform::windows::SystemPath as_written(verbatim.c_str());
  EXPECT_EQ(as_written.c_str(), verbatim.c_str());
}

TEST(WindowsLongPaths, EveryFileServiceTakesAPathOf300Characters) {
  TempDir tmp;
  const std::filesystem::path dir = deep_folder(tmp.path(), 300);
  ASSERT_TRUE(fs::exists(dir));
  const std::filesystem::path file = dir / test_support::active_file;
  ASSERT_TRUE(fs::write_file(file, "seed"));
  EXPECT_EQ(read(file), "seed");
  {
    auto append = fs::open_append(file);
    ASSERT_TRUE(append) << platform::describe(append.error());
    ASSERT_TRUE(append->write_all("+1"));
    ASSERT_TRUE(append->close());
  }
  const auto size = fs::file_size(file);
  ASSERT_TRUE(size) << platform::describe(size.error());
  EXPECT_EQ(*size, 6u);
  const std::filesystem::path archive = dir / app::logging::archive_name(1).view();
  ASSERT_TRUE(fs::rename_replacing(file, archive));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(read(archive), "seed+1");
  ASSERT_TRUE(fs::remove_file(archive));
  EXPECT_FALSE(fs::exists(archive));
  // A held folder keeps a handle open until the process ends, and so stays where it is until
  // then, under Wine and without POSIX deletes: the one held is another of the same length.
  const std::filesystem::path kept = deep_folder(tmp.path() / "held", 300);
  const auto held = fs::hold_until_exit(kept, std::chrono::milliseconds(0));
  ASSERT_TRUE(held) << platform::describe(held.error());
  EXPECT_EQ(*held, fs::Hold::taken);
  EXPECT_EQ(fs::hold_until_exit(kept, std::chrono::milliseconds(0)), fs::Hold::busy);
  ASSERT_TRUE(fs::write_file(dir / "left", "x"));
  ASSERT_TRUE(fs::remove_tree(tmp.path() / "folder_0123"));
  EXPECT_FALSE(fs::exists(dir));
}

TEST(WindowsLongPaths, ARelativePathIsMadeAbsoluteBeforeItsLengthCounts) {
  TempDir tmp;
  wchar_t saved[MAX_PATH];
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  ASSERT_TRUE(::SetCurrentDirectoryW(tmp.path().c_str()));
  // Short enough as written; with the current directory before it, too long for the system.
  const std::filesystem::path relative = std::filesystem::path(L"a/b") / std::wstring(240, L'r');
  const bool made = static_cast<bool>(fs::create_directories(relative));
  const bool written = made && static_cast<bool>(fs::write_file(relative / "f", "relative"));
  const std::string back = written ? read(relative / "f") : "";
  ::SetCurrentDirectoryW(saved);
  EXPECT_TRUE(made);
  EXPECT_TRUE(written);
  EXPECT_EQ(back, "relative");
  EXPECT_EQ(read(tmp.path() / relative / "f"), "relative");
}

// Sets an environment variable for the test's time and puts its value back after.
class Setting {
 public:
  Setting(const wchar_t* name, const wchar_t* value) : name_(name) {
    std::wstring old(32768, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, old.data(), 32768);
    if (length > 0 && length < old.size()) saved_ = old.substr(0, length);
    ::SetEnvironmentVariableW(name, value);
  }
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;
  ~Setting() { ::SetEnvironmentVariableW(name_, saved_ ? saved_->c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> saved_;
};

TEST(WindowsLongPaths, ATemporaryDirectoryOf300CharactersIsFound) {
  // The system's own lookup answers at most 261 characters (Wine: error 206 for more).
  TempDir tmp;
  const std::filesystem::path deep = deep_folder(tmp.path(), 300);
  const std::wstring expected = deep.native() + L"\\";
  struct Case {
    const char* what;
    const wchar_t* tmp;
    const wchar_t* temp;
  };
  const Case cases[] = {
      {"TMP", deep.c_str(), L"C:\\elsewhere"},
      {"TEMP, with TMP unset", nullptr, deep.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Setting tmp_setting(L"TMP", c.tmp);
    const Setting temp_setting(L"TEMP", c.temp);
    const auto found = fs::temp_dir();
    ASSERT_TRUE(found) << platform::describe(found.error());
    EXPECT_EQ(fs::to_utf8(*found), fs::to_utf8(expected));
  }
}

// The names in `dir` but those of the logger's own files.
std::vector<std::string> other_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != test_support::active_file && !test_support::archive_number(name)) {
      names.push_back(name);
    }
  }
  return names;
}

TEST(WindowsFileNames, ADeletedFileThatAViewerHoldsGivesUpItsName) {
  TempDir tmp;
  tmp.lay_out("1:old");
  const std::filesystem::path archive = archive_1_in(tmp);
  Viewer viewer(archive);
  ASSERT_TRUE(viewer.ok());
  ASSERT_TRUE(fs::remove_file(archive));
  EXPECT_EQ(viewer.read_all(), "old");
  // With POSIX semantics the name goes at once; without them (Wine 8 refuses them with error
  // 87) the file is moved aside first, so that the name is free at once all the same.
  EXPECT_FALSE(fs::exists(archive));
  const std::vector<std::string> moved = other_names(tmp.path());
  if (test_support::under_wine()) {
    // Its own name with its file id, until the viewer lets go of it.
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_TRUE(moved[0].starts_with(archive.filename().string() + ".deleted-")) << moved[0];
    EXPECT_EQ(moved[0].size(), archive.filename().string().size() + 9 + 16) << moved[0];
  } else {
    EXPECT_TRUE(moved.empty());
  }
  // The next rotation can take the name.
  ASSERT_TRUE(fs::write_file(archive, "new"));
  EXPECT_EQ(read(archive), "new");
  viewer.close();
  EXPECT_TRUE(other_names(tmp.path()).empty());
  EXPECT_EQ(tmp.layout(), "1:new");
}

TEST(WindowsFileNames, ARenameReplacesATargetThatAViewerHolds) {
  TempDir tmp;
  tmp.lay_out("A 1:B");
  const std::filesystem::path active = active_in(tmp);
  const std::filesystem::path archive = archive_1_in(tmp);
  Viewer viewer(archive);
  ASSERT_TRUE(viewer.ok());
  const fs::Status renamed = fs::rename_replacing(active, archive);
  if (test_support::under_wine()) {
    // Classic semantics (Wine 8 refuses the POSIX ones): the held target cannot be replaced.
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().value(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(tmp.layout(), "A 1:B");
  } else {
    ASSERT_TRUE(renamed) << platform::describe(renamed.error());
    EXPECT_EQ(tmp.layout(), "1:A");
    EXPECT_EQ(viewer.read_all(), "B");
  }
}

// What the system answers when asked for POSIX semantics, which decides which call the file
// steps take: Windows 10 1809 and later on NTFS take them, Wine 8 refuses both classes.
TEST(WindowsFileNames, TheSystemsAnswerToPosixSemantics) {
  TempDir tmp;
  tmp.lay_out("A 1:B");
  HANDLE h = ::CreateFileW(archive_1_in(tmp).c_str(), DELETE, share_all, nullptr, OPEN_EXISTING, 0,
                           nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct {
    DWORD flags;
  } disposition{0x1 | 0x2};  // delete, POSIX semantics
  const bool deleted = ::SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(21),
                                                    &disposition, sizeof disposition);
  const DWORD error = deleted ? 0 : ::GetLastError();
  ::CloseHandle(h);
  if (test_support::under_wine()) {
    EXPECT_EQ(error, DWORD{ERROR_INVALID_PARAMETER});
    EXPECT_EQ(tmp.layout(), "A 1:B");
  } else {
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(tmp.layout(), "A");
  }
}

struct RequestCase {
  const char* what;
  platform::windows::RenameMode mode;
  int kind;
  DWORD flags;  // FileRenameInfo reads the low byte as ReplaceIfExists
};

// Wine refuses the class with POSIX semantics, so only the request itself shows what Windows
// is asked: every field as Microsoft's FILE_RENAME_INFO lays it out, the new name whole and
// NUL-terminated.
TEST(WindowsFileNames, ARenameRequestHoldsItsClassItsFlagsAndTheWholeNewName) {
  using platform::windows::RenameMode;
  constexpr RequestCase cases[] = {
      {"POSIX semantics, replacing", RenameMode::posix_replacing, 22, 0x1 | 0x2},
      {"classic, replacing", RenameMode::classic_replacing, 3, 0x1},
      {"classic, keeping what has the name", RenameMode::classic_keeping, 3, 0},
  };
  for (const RequestCase& c : cases) {
    for (const std::wstring& to :
         {std::wstring(L"b"), LR"(C:\logs\corvane.log.1)" + std::wstring(300, L'n')}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(to.size()) + " characters");
      const platform::windows::RenameRequest request =
          platform::windows::rename_request(to.c_str(), c.mode);
      ASSERT_NE(request.info, nullptr);
      EXPECT_EQ(static_cast<int>(request.kind), c.kind);  // FileRenameInfoEx, FileRenameInfo
      const std::size_t name_at = offsetof(FILE_RENAME_INFO, FileName);
      // As Microsoft's examples size it: the structure, and the name's bytes beyond its first
      // character; 24 bytes more than the name on x64, 2 more than the name and its NUL need.
      ASSERT_EQ(request.size, sizeof(FILE_RENAME_INFO) + to.size() * sizeof(WCHAR));
      ASSERT_EQ(sizeof(FILE_RENAME_INFO), 24u);
      const unsigned char* info = request.info.get();
      DWORD flags = 0xFFFFFFFF;
      std::memcpy(&flags, info, sizeof flags);
      EXPECT_EQ(flags, c.flags);
      HANDLE root = INVALID_HANDLE_VALUE;
      std::memcpy(&root, info + offsetof(FILE_RENAME_INFO, RootDirectory), sizeof root);
      EXPECT_EQ(root, nullptr);
      DWORD length = 0;
      std::memcpy(&length, info + offsetof(FILE_RENAME_INFO, FileNameLength), sizeof length);
      EXPECT_EQ(length, to.size() * sizeof(WCHAR));
      std::wstring name(to.size() + 1, L'x');
      std::memcpy(name.data(), info + name_at, name.size() * sizeof(WCHAR));
      EXPECT_TRUE(name == to + L'\0');
    }
  }
}

struct PlantedCase {
  const char* what;
  const char* link;    // made a Unix symbolic link
  const char* target;  // what it leads to
  const char* tree;    // what remove_tree is given
};

// Under Wine a Unix symbolic link is listed as what it leads to, with no reparse point, and a
// handle opened through it, even without following reparse points, is on its target.
TEST(WindowsRemoveTree, NeverDeletesThroughAUnixSymbolicLink) {
  if (!test_support::under_wine()) GTEST_SKIP() << "Unix symbolic links exist under Wine only";
  constexpr PlantedCase cases[] = {
      {"a leftover folder holds a link to a folder outside", "top/sub/link", "outside", "top"},
      {"a leftover folder holds a link to a file outside", "top/sub/link", "outside/precious",
       "top"},
      {"the tree itself is a link to a folder outside", "top", "outside", "top"},
      {"the tree itself is a link to a file outside", "top", "outside/precious", "top"},
  };
  for (const PlantedCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    tmp.lay_out("precious:p", "outside");
    tmp.lay_out("deep:d", "outside/inner");
    const std::filesystem::path link = tmp.path() / c.link;
    if (link.parent_path() != tmp.path())
      tmp.lay_out("own:o", link.parent_path().lexically_relative(tmp.path()));
    ASSERT_TRUE(test_support::make_unix_symlink(tmp.path() / c.target, link));
    const fs::Status removed = fs::remove_tree(tmp.path() / c.tree);
    ASSERT_FALSE(removed);
    // 681: the system cannot take the link's name without its target.
    EXPECT_EQ(removed.error(), std::error_code(681, std::system_category()))
        << platform::describe(removed.error());
    EXPECT_EQ(tmp.layout("outside"), "inner/ precious:p");
    EXPECT_EQ(tmp.layout("outside/inner"), "deep:d");
    EXPECT_FALSE(test_support::unix_path_of(link).empty());
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::exists(link, ec));
  }
}

TEST(WindowsWriteFile, ReplacesAHiddenOrSystemFileAndKeepsItsAttributes) {
  // CREATE_ALWAYS with normal attributes fails with error 5 on such a file on Windows; Wine 8
  // opens it all the same.
  for (const DWORD attribute : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM},
                                DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}}) {
    SCOPED_TRACE(attribute);
    TempDir tmp;
    tmp.lay_out("run.log:an older and longer run log");
    const std::filesystem::path log = tmp.path() / "run.log";
    ASSERT_TRUE(::SetFileAttributesW(log.c_str(), attribute));
    const fs::Status written = fs::write_file(log, "new");
    ASSERT_TRUE(written) << platform::describe(written.error());
    EXPECT_EQ(read(log), "new");
    EXPECT_EQ(::GetFileAttributesW(log.c_str()) & attribute, attribute);
    ASSERT_TRUE(::SetFileAttributesW(log.c_str(), FILE_ATTRIBUTE_NORMAL));
  }
}

}  // namespace
