// The paths of the program's modules and the functions looked up in system modules, with the
// system's answers faked where Wine gives only one of them.
#include "module.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct PathCase {
  std::size_t length;
  bool whole;  // else the system cannot give it, and nothing is returned
};

// GetModuleFileNameW of a path of `length` units: as much as fits, NUL-terminated, and the
// buffer's size when it was cut. Notes each size it was given.
std::wstring read_path_of(std::size_t length, std::vector<DWORD>& sizes) {
  std::wstring path(length, L'x');
  for (std::size_t i = 0; i < length; i += 7) path[i] = L'\\';
  std::wstring out = platform::windows::detail::read_growing([&](wchar_t* buffer, DWORD size) {
    sizes.push_back(size);
    const std::size_t fits = path.size() < size ? path.size() : size - 1;
    std::memcpy(buffer, path.data(), fits * sizeof(wchar_t));
    buffer[fits] = L'\0';
    return fits == path.size() ? static_cast<DWORD>(fits) : size;
  });
  if (!out.empty()) {
    EXPECT_TRUE(out == path);
  }
  return out;
}

TEST(ModulePath, GrowsTheBufferUntilTheWholePathFits) {
  constexpr PathCase cases[] = {
      {1, true},    {259, true},   {260, true},    {261, true},    {1000, true},
      {8000, true}, {32767, true}, {32768, false}, {40000, false},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<DWORD> sizes;
    const std::wstring path = read_path_of(c.length, sizes);
    EXPECT_EQ(path.size(), c.whole ? c.length : 0u);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.front(), DWORD{MAX_PATH});
    // Each try larger than the last, none beyond what the longest path needs.
    for (std::size_t i = 1; i < sizes.size(); ++i) EXPECT_GT(sizes[i], sizes[i - 1]);
    EXPECT_LE(sizes.back(), 32768u);
  }
}

TEST(ModulePath, AFailedQueryGivesNothing) {
  int calls = 0;
  const std::wstring path = platform::windows::detail::read_growing([&](wchar_t*, DWORD) {
    ++calls;
    return DWORD{0};
  });
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(calls, 1);
}

TEST(ModulePath, OfTheProgramNamesItsFile) {
  const std::wstring path = platform::windows::module_path(nullptr);
  ASSERT_GT(path.size(), 4u);
  EXPECT_TRUE(path.ends_with(L"platform_tests.exe"));
}

void in_kernel32() {}
void in_kernelbase() {}

FARPROC as_proc(void (*fn)()) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(fn));
}

struct ExportCase {
  const char* what;
  bool kernel32_has_it;
  bool kernelbase_has_it;
  FARPROC found;
};

TEST(FindExport, SetThreadDescriptionIsFoundWhereverTheSystemExportsIt) {
  const ExportCase cases[] = {
      {"both", true, true, as_proc(&in_kernel32)},
      {"kernelbase.dll alone", false, true, as_proc(&in_kernelbase)},
      {"kernel32.dll alone", true, false, as_proc(&in_kernel32)},
      {"neither", false, false, nullptr},
  };
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.what);
    const FARPROC found = platform::windows::detail::first_export(
        platform::windows::thread_description_modules, "SetThreadDescription",
        [&](const wchar_t* module, const char* name) -> FARPROC {
          EXPECT_STREQ(name, "SetThreadDescription");
          if (std::wstring(module) == L"kernel32.dll" && c.kernel32_has_it) {
            return as_proc(&in_kernel32);
          }
          if (std::wstring(module) == L"kernelbase.dll" && c.kernelbase_has_it) {
            return as_proc(&in_kernelbase);
          }
          return nullptr;
        });
    EXPECT_EQ(found, c.found);
  }
}

TEST(FindExport, FindsWhatTheSystemExports) {
  using GetCurrentThreadIdFn = DWORD(WINAPI*)();
  constexpr const wchar_t* modules[] = {L"no_such_module.dll", L"kernel32.dll"};
  const auto fn =
      platform::windows::find_export<GetCurrentThreadIdFn>(modules, "GetCurrentThreadId");
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), ::GetCurrentThreadId());
  EXPECT_EQ(platform::windows::find_export<GetCurrentThreadIdFn>(modules, "NoSuchName"), nullptr);
}

}  // namespace
