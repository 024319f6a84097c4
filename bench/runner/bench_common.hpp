#pragma once
// What the runner's benchmark programs share: the synthetic workloads, the names of the
// synthetic entries, the memory figures of the process and the one result line each program
// writes to standard error (standard output carries the report, into a pipe).

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/logging.hpp"

namespace bench_runner {

/// What each synthetic entry does.
enum class Body { trivial, print, files };

inline bool parse_body(std::string_view text, Body& body) {
  if (text == "trivial") {
    body = Body::trivial;
  } else if (text == "print") {
    body = Body::print;
  } else if (text == "files") {
    body = Body::files;
  } else {
    return false;
  }
  return true;
}

/// "entry_0000042": every name has the same length, so the report's bytes grow exactly
/// linearly with the count.
inline std::string entry_name(std::size_t index) {
  std::string digits = std::to_string(index);
  return "entry_" + std::string(digits.size() < 7 ? 7 - digits.size() : 0, '0') + digits;
}

/// The line a printing entry writes through std::cout.
inline constexpr std::string_view printed_line = "a line printed by the entry's body\n";

// The file work of one entry: this many logger calls, rotating every few dozen lines.
inline constexpr int file_work_calls = 300;
inline constexpr app::logging::LogConfig file_work_config{
    .max_files = 3, .max_bytes = 4096, .mirror_to_console = false};
inline constexpr std::string_view file_work_line =
    "2024-01-01T00:00:00Z info request served in 12 ms, status 200";

/// The folder under which the file work of one process run goes, fresh for each run.
inline std::filesystem::path& file_work_root() {
  static std::filesystem::path root;
  return root;
}

inline void make_file_work_root() {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  file_work_root() = base / ("corvane_runner_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(file_work_root());
}

inline void remove_file_work_root() {
  std::error_code ignored;
  std::filesystem::remove_all(file_work_root(), ignored);
}

/// A few milliseconds of real file work in a folder of its own: the bodies take no
/// argument, so each call draws the next folder number.
inline bool do_file_work() {
  static std::atomic<std::uint64_t> next{0};
  const auto dir = file_work_root() / ("entry_" + std::to_string(next++));
  for (int i = 0; i < file_work_calls; ++i) {
    if (!app::logging::write_log_line(dir, file_work_config, file_work_line)) return false;
  }
  return true;
}

/// Kibibytes of a "Vm...:" line of /proc/self/status (VmRSS now, VmHWM the peak so far).
inline std::uint64_t status_kib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::strtoull(line.c_str() + key.size(), nullptr, 10);
  }
  return 0;
}

/// Taken just before the measured part: the clock and the memory in use then.
struct Start {
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
  std::uint64_t rss_kib = status_kib("VmRSS:");
};

/// Writes the one result line: "result total_ns=... rss_before_kib=... hwm_kib=...".
inline void print_result(const Start& start) {
  const auto end = std::chrono::steady_clock::now();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start.at).count();
  std::string line = "result total_ns=" + std::to_string(ns);
  line += " rss_before_kib=" + std::to_string(start.rss_kib);
  line += " hwm_kib=" + std::to_string(status_kib("VmHWM:"));
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace bench_runner
