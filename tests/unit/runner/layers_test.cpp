// The runner's folders as layers: report at the bottom, options over it, run over both. A
// file includes from its own folder and those below, never from one above it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "source_tree.hpp"

namespace {

// Bottom up.
constexpr std::array<std::string_view, 3> layers = {"report", "options", "run"};

std::size_t rank_of(std::string_view folder) {
  return static_cast<std::size_t>(std::find(layers.begin(), layers.end(), folder) - layers.begin());
}

TEST(RunnerLayers, NoFolderIncludesFromOneAboveIt) {
  const std::filesystem::path src = test_support::source_dir() / "runner" / "src";
  ASSERT_TRUE(std::filesystem::is_directory(src))
      << "cannot read the runner's sources; is CORVANE_SOURCE_DIR set?";
  std::size_t includes_seen = 0;
  for (const std::string_view folder : layers) {
    for (const auto& entry : std::filesystem::directory_iterator(src / folder)) {
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        constexpr std::string_view directive = "#include \"";
        if (!line.starts_with(directive)) continue;
        std::string_view included = std::string_view(line).substr(directive.size());
        included = included.substr(0, included.find('"'));
        const std::string_view top = included.substr(0, included.find('/'));
        if (rank_of(top) == layers.size()) continue;  // another library's header
        ++includes_seen;
        EXPECT_LE(rank_of(top), rank_of(folder))
            << entry.path().filename().string() << ":" << number << " includes " << included;
      }
    }
  }
  // The scan read the includes it is meant to judge.
  EXPECT_GT(includes_seen, 50u);
}

}  // namespace
