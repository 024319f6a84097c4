#pragma once
// Running the program's scenario bodies directly, with the temporary directory pointed at a
// scratch directory of the test, and reading the source file that declares them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "logging_tests/scenarios.hpp"
#include "runner/failure.hpp"
#include "source_tree.hpp"

namespace scenario_support {

/// Points this process's temporary directory (the scratch folders' parent) at `dir`.
inline void use_temp_dir(const std::filesystem::path& dir) {
#ifdef _WIN32
  ASSERT_EQ(_wputenv_s(L"TMP", dir.c_str()), 0);
#else
  ASSERT_EQ(setenv("TMPDIR", dir.c_str(), 1), 0);
#endif
}

inline const runner::ScenarioEntry& entry(std::string_view name) {
  for (const auto& e : logging_tests::scenarios) {
    if (e.name == name) return e;
  }
  ADD_FAILURE() << "no scenario " << name;
  return logging_tests::scenarios.front();
}

/// How a body ended: passed, or failed with a message at a line of the scenario source.
struct Ending {
  bool failed = false;
  std::string message;
  std::uint32_t line = 0;
  std::string file;
};

inline Ending run(std::string_view name) {
  try {
    entry(name).body();
    return {};
  } catch (const runner::Failure& f) {
    return {true, f.what(), f.where().line(), f.where().file_name()};
  }
}

/// The file that the table names as the scenarios' source, relative to the source tree and
/// with '/' separators (the form a source position takes in the build).
inline std::string source_file() {
  std::string path(logging_tests::scenarios.front().source_path);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

/// The lines of that file in the source tree; none when it cannot be read.
inline std::vector<std::string> source_lines() {
  std::ifstream in(test_support::source_dir() / source_file());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace scenario_support
