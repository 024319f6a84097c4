#pragma once
// A scratch directory per test, laid out and read back in the contents notation of
// log_notation.hpp; a directory reads back as its number or name followed by "/".

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log_notation.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace test_support {

/// A fresh, empty directory under the temporary directory, removed with its contents when the
/// object goes; a failure to create it fails the test at once.
class TempDir {
 public:
  TempDir() {
    auto base = platform::fs::temp_dir();
    if (!base) {
      ADD_FAILURE() << "no temporary directory: " << base.error().message();
      return;
    }
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    const std::uint64_t salt = (std::uint64_t{entropy()} << 32) | entropy();
    path_ = *base / "corvane_unit_tests" /
            (std::to_string(salt) + "-" + std::to_string(counter.fetch_add(1)));
    if (auto made = platform::fs::create_directories(path_); !made) {
      ADD_FAILURE() << "cannot create " << path_.string() << ": " << made.error().message();
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    if (!path_.empty()) static_cast<void>(platform::fs::remove_tree(path_));
  }

  /// The directory's path.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  /// Creates the files of `layout` (see above) in the directory, or in `dir` below it.
  void lay_out(std::string_view layout, const std::filesystem::path& dir = {}) const {
    const std::filesystem::path where = path_ / dir;
    ASSERT_TRUE(platform::fs::create_directories(where));
    for (const auto& [name, text] : layout_files(layout)) {
      ASSERT_TRUE(platform::fs::write_file(where / name, text)) << name;
    }
  }

  /// The directory's contents (or those of `dir` below it) in the notation above: the active
  /// file first, then archives by number, then every other name in order.
  [[nodiscard]] std::string layout(const std::filesystem::path& dir = {}) const {
    struct Item {
      int group;
      std::uint64_t number;
      std::string token;
    };
    std::vector<Item> items;
    for (const auto& entry : std::filesystem::directory_iterator(path_ / dir)) {
      const std::string name = entry.path().filename().string();
      const bool is_dir = entry.is_directory();
      std::string text;
      if (!is_dir) {
        auto bytes = platform::fs::read_file(entry.path());
        text = bytes ? *bytes : "<unreadable>";
      }
      if (name == active_file) {
        items.push_back({0, 0, is_dir ? name + "/" : text});
      } else if (const auto n = archive_number(name)) {
        items.push_back({1, *n, std::to_string(*n) + (is_dir ? "/" : ":" + text)});
      } else {
        items.push_back({2, 0, notation_name(name) + (is_dir ? "/" : ":" + text)});
      }
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      if (a.group != b.group) return a.group < b.group;
      if (a.number != b.number) return a.number < b.number;
      return a.token < b.token;
    });
    std::string out;
    for (const Item& item : items) {
      if (!out.empty()) out += ' ';
      out += item.token;
    }
    return out;
  }

  /// Creates the directory `name` below this one, holding one file so that it is not empty.
  void make_full_directory(const std::filesystem::path& name) const {
    ASSERT_TRUE(platform::fs::create_directories(path_ / name));
    ASSERT_TRUE(platform::fs::write_file(path_ / name / "keep", "k"));
  }

 private:
  std::filesystem::path path_;
};

/// The system error a file operation is expected to give on each platform, with the kind
/// phrase that goes with it (codes and kinds, not message texts, which Wine words its own way).
struct FsError {
  int posix_code;
  std::string_view posix_kind;
  int windows_code;
  std::string_view windows_kind;
};

/// Checks that `ec` is the system error `expected` names for this platform.
inline void expect_fs_error(const std::error_code& ec, const FsError& expected) {
#ifdef _WIN32
  const int code = expected.windows_code;
  const std::string_view kind = expected.windows_kind;
#else
  const int code = expected.posix_code;
  const std::string_view kind = expected.posix_kind;
#endif
  EXPECT_EQ(ec.category(), std::system_category()) << ec.category().name();
  EXPECT_EQ(ec.value(), code) << ec.message();
  EXPECT_EQ(platform::error_kind(ec), kind) << ec.message();
}

}  // namespace test_support
