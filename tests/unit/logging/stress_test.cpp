// Many threads writing at once, each to a directory of its own below one parent that none
// of them has created yet: every directory must end exactly as the same calls made one after
// another predict, since the logger keeps no state that calls could share. Threads that
// mirror their lines do so into a capture of their own, which must hold their lines alone.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/logging.hpp"
#include "log_rules.hpp"
#include "platform/error.hpp"
#include "run/capture.hpp"
#include "temp_dir.hpp"
#include "thread_sync.hpp"

namespace {

using app::logging::LogConfig;
using test_support::Files;

Files read_back(const std::filesystem::path& dir) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const auto bytes = platform::fs::read_file(entry.path());
    files[entry.path().filename().string()] = bytes ? *bytes : "<unreadable>";
  }
  return files;
}

TEST(LoggerStress, ThreadsOnDirectoriesOfTheirOwnEndAsTheSequentialModelPredicts) {
  constexpr std::size_t threads = 16;
  constexpr int calls_per_thread = 150;
  constexpr int rounds = 3;
  test_support::TempDir tmp;
  runner::capture::install();
  std::atomic<std::uint64_t> calls{0};
  std::atomic<std::uint64_t> errors{0};
  std::uint64_t rotations_predicted = 0;
  std::uint64_t mismatched = 0;

  for (int round = 0; round < rounds; ++round) {
    // Two missing levels above every log directory, which all threads create at once.
    const auto parent = tmp.path() / ("round" + std::to_string(round)) / "shared";
    std::vector<LogConfig> configs;
    std::vector<std::vector<std::string>> lines(threads);
    for (std::size_t t = 0; t < threads; ++t) {
      configs.push_back({t % 5, 8 + 13 * (t % 7), t % 3 == 0});
      for (int i = 0; i < calls_per_thread; ++i) {
        // Lengths vary, so that the active file passes the threshold by different amounts.
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on chains of `+`.
        std::string line = "t";
        line += std::to_string(t);
        line += " r";
        line += std::to_string(round);
        line += " #";
        line += std::to_string(i);
        line.append(static_cast<std::size_t>(i % 11), '.');
        lines[t].push_back(std::move(line));
      }
    }
    std::vector<std::string> first_error(threads);
    std::vector<std::string> mirrored(threads);
    test_support::StartLine start(threads);
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        const auto dir = parent / ("writer" + std::to_string(t));
        const runner::capture::Scope capture(mirrored[t]);
        start.arrive_and_wait();
        for (const std::string& line : lines[t]) {
          const auto written = app::logging::write_log_line(dir, configs[t], line);
          ++calls;
          if (!written) {
            ++errors;
            if (first_error[t].empty()) first_error[t] = platform::describe(written.error());
          } else if (*written != dir / test_support::active_file) {
            ++errors;
            if (first_error[t].empty()) first_error[t] = "returned " + written->string();
          }
        }
      });
    }
    for (auto& w : workers) w.join();

    for (std::size_t t = 0; t < threads; ++t) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", writer " << t);
      EXPECT_EQ(first_error[t], "");
      Files expected;
      for (const std::string& line : lines[t]) {
        const auto it = expected.find(std::string(test_support::active_file));
        if (it != expected.end() && it->second.size() >= configs[t].max_bytes) {
          ++rotations_predicted;
        }
        expected = test_support::written(expected, configs[t], line);
      }
      const Files actual = read_back(parent / ("writer" + std::to_string(t)));
      std::string console;
      if (configs[t].mirror_to_console) {
        for (const std::string& line : lines[t]) console += line + "\n";
      }
      if (actual != expected || mirrored[t] != console) ++mismatched;
      EXPECT_EQ(actual, expected);
      EXPECT_EQ(mirrored[t], console);
    }
  }
  std::cout << "logger stress: " << rounds << " rounds of " << threads << " threads, "
            << calls.load() << " calls (" << rotations_predicted << " of them rotating), "
            << errors.load() << " errors, " << mismatched << " directories unlike the model\n";
  EXPECT_EQ(calls.load(), std::uint64_t{threads} * calls_per_thread * rounds);
  EXPECT_EQ(errors.load(), 0U);
  EXPECT_EQ(mismatched, 0U);
}

}  // namespace
