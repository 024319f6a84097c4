// Benchmarks of the logger against its floor: the same system calls, issued directly on
// precomputed paths, with nothing else around them. After the Google Benchmark figures, each
// logger workload and its floor are timed again in interleaved rounds, and the ratio of their
// medians is printed, so that a drift of the machine during the run hits both sides alike.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/logging.hpp"
#include "logging/names.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace {

namespace fs = std::filesystem;
using app::logging::LogConfig;

constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view line = "2024-01-01T00:00:00Z info request served in 12 ms, status 200";

fs::path bench_root() {
  auto base = platform::fs::temp_dir();
  return (base ? *base : fs::path("/tmp")) / "corvane_bench";
}

bool report(const char* what, const std::error_code& ec) {
  std::fprintf(stderr, "%s: %s\n", what, platform::describe(ec).c_str());
  return false;
}

// The paths of one log directory, as the floor hands them to the system.
struct LogPaths {
  fs::path dir;
  std::string dir_text;
  std::string active;
  std::vector<std::string> archives;  // archives[n] is archive n's; [0] unused

  LogPaths(fs::path d, std::uint64_t max_files) : dir(std::move(d)), dir_text(dir.string()) {
    active = (dir / app::logging::active_name).string();
    for (std::uint64_t n = 0; n <= max_files + 1; ++n) {
      archives.push_back((dir / app::logging::archive_name(n).view()).string());
    }
  }
};

bool present(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The calls rotate_logs makes, in its order.
bool floor_rotate(const LogPaths& p, std::uint64_t max_files) {
  for (std::uint64_t i = max_files > 0 ? max_files - 1 : 0; i >= 1; --i) {
    if (!present(p.archives[i])) continue;
    if (present(p.archives[i + 1]) && ::unlink(p.archives[i + 1].c_str()) != 0) return false;
    if (::rename(p.archives[i].c_str(), p.archives[i + 1].c_str()) != 0) return false;
  }
  if (present(p.active) && ::rename(p.active.c_str(), p.archives[1].c_str()) != 0) return false;
  if (present(p.archives[max_files + 1]) && ::unlink(p.archives[max_files + 1].c_str()) != 0) {
    return false;
  }
  return true;
}

// The calls write_log_line makes, in its order.
bool floor_write(const LogPaths& p, const LogConfig& config) {
  struct stat st;
  if (::stat(p.dir_text.c_str(), &st) != 0) return false;
  if (present(p.active)) {
    if (::stat(p.active.c_str(), &st) != 0) return false;
    if (static_cast<std::uint64_t>(st.st_size) >= config.max_bytes &&
        !floor_rotate(p, config.max_files)) {
      return false;
    }
  }
  const int fd = ::open(p.active.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool ok = write_whole(fd, line) && write_whole(fd, "\n");
  return ::close(fd) == 0 && ok;
}

bool touch(const std::string& p) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  return fd >= 0 && ::close(fd) == 0;
}

// One logger workload and its floor, each in a directory of its own.
class Workload {
 public:
  virtual ~Workload() = default;
  [[nodiscard]] virtual std::string name() const = 0;
  /// Brings both directories to the workload's starting state.
  [[nodiscard]] virtual bool reset() = 0;
  [[nodiscard]] virtual bool logger_once() = 0;
  [[nodiscard]] virtual bool floor_once() = 0;
  /// The floor and the result the logger's interface makes it return (a new path value);
  /// the same as the floor where it returns none.
  [[nodiscard]] virtual bool floor_with_result_once() { return floor_once(); }
  [[nodiscard]] virtual bool returns_value() const { return false; }

 protected:
  static bool fresh(const LogPaths& p) {
    if (auto removed = platform::fs::remove_tree(p.dir); !removed) {
      return report("remove", removed.error());
    }
    if (auto made = platform::fs::create_directories(p.dir); !made) {
      return report("create", made.error());
    }
    return true;
  }
};

class WriteWorkload final : public Workload {
 public:
  WriteWorkload(std::string name, LogConfig config)
      : name_(std::move(name)),
        config_(config),
        logger_(bench_root() / name_ / "logger", config.max_files),
        floor_(bench_root() / name_ / "floor", config.max_files) {}
  std::string name() const override { return name_; }
  bool reset() override {
    // Both files start with one line, so that every timed call finds an active file.
    return fresh(logger_) && fresh(floor_) && logger_once() && floor_once();
  }
  bool logger_once() override {
    auto written = app::logging::write_log_line(logger_.dir, config_, line);
    return written || report("write_log_line", written.error());
  }
  bool floor_once() override { return floor_write(floor_, config_); }
  // The path value write_log_line returns, made the cheapest way: from its whole text.
  bool floor_with_result_once() override {
    const fs::path returned(floor_.active);
    benchmark::DoNotOptimize(returned);
    return floor_write(floor_, config_);
  }
  bool returns_value() const override { return true; }

 private:
  std::string name_;
  LogConfig config_;
  LogPaths logger_;
  LogPaths floor_;
};

// The active file is made anew before each rotation (the same two calls on both sides), so
// that every rotation finds the whole file set: active file and archives 1 to max_files.
class RotateWorkload final : public Workload {
 public:
  explicit RotateWorkload(std::uint64_t archives)
      : archives_(archives),
        logger_(bench_root() / label(archives) / "logger", archives),
        floor_(bench_root() / label(archives) / "floor", archives) {}
  std::string name() const override { return label(archives_); }
  bool reset() override { return fill(logger_) && fill(floor_); }
  bool logger_once() override {
    if (!touch(logger_.active)) return false;
    auto rotated = app::logging::rotate_logs(logger_.dir, archives_);
    return rotated || report("rotate_logs", rotated.error());
  }
  bool floor_once() override { return touch(floor_.active) && floor_rotate(floor_, archives_); }

 private:
  static std::string label(std::uint64_t archives) {
    return "rotate_logs/" + std::to_string(archives);
  }
  bool fill(const LogPaths& p) {
    if (!fresh(p)) return false;
    for (std::uint64_t n = 1; n <= archives_; ++n) {
      if (!touch(p.archives[n])) return false;
    }
    return true;
  }
  std::uint64_t archives_;
  LogPaths logger_;
  LogPaths floor_;
};

std::vector<std::unique_ptr<Workload>> make_workloads() {
  std::vector<std::unique_ptr<Workload>> all;
  all.push_back(std::make_unique<WriteWorkload>("write_log_line", LogConfig{3, never, false}));
  all.push_back(std::make_unique<WriteWorkload>("write_log_line_rotating", LogConfig{3, 0, false}));
  for (const std::uint64_t n : {2u, 10u, 100u, 1000u}) {
    all.push_back(std::make_unique<RotateWorkload>(n));
  }
  return all;
}

enum class Side { logger, floor, floor_with_result };

bool once(Workload& w, Side side) {
  switch (side) {
    case Side::logger:
      return w.logger_once();
    case Side::floor:
      return w.floor_once();
    case Side::floor_with_result:
      return w.floor_with_result_once();
  }
  return false;
}

void run_side(benchmark::State& state, Workload& w, bool logger) {
  if (!w.reset()) {
    state.SkipWithError("cannot set up the log directory");
    return;
  }
  for (auto _ : state) {
    if (!once(w, logger ? Side::logger : Side::floor)) {
      state.SkipWithError("a call failed");
      break;
    }
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// Nanoseconds per call of `calls` calls in a row, or a negative value when one failed.
double time_batch(Workload& w, Side side, std::size_t calls) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < calls; ++i) {
    if (!once(w, side)) return -1;
  }
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / static_cast<double>(calls);
}

// Interleaved rounds of about 5 ms a side, the order of the sides turning each round. A
// ratio is the median of the rounds' own ratios: the sides of a round see the same machine,
// so a disturbance that lasts longer than a round cancels out.
bool compare(Workload& w, int rounds) {
  if (!w.reset()) return false;
  const double probe = time_batch(w, Side::logger, 10);
  if (probe < 0) return false;
  const std::size_t calls = std::clamp<std::size_t>(static_cast<std::size_t>(5e6 / probe), 1, 5000);
  std::vector<Side> sides = {Side::logger, Side::floor};
  if (w.returns_value()) sides.push_back(Side::floor_with_result);
  std::vector<std::vector<double>> ns(sides.size());
  std::vector<std::vector<double>> ratios(sides.size());
  for (int r = 0; r < rounds; ++r) {
    if (!w.reset()) return false;
    for (std::size_t k = 0; k < sides.size(); ++k) {
      const std::size_t side = (k + static_cast<std::size_t>(r)) % sides.size();
      const double t = time_batch(w, sides[side], calls);
      if (t < 0) return false;
      ns[side].push_back(t);
    }
    for (std::size_t side = 1; side < sides.size(); ++side) {
      ratios[side].push_back(ns[0].back() / ns[side].back());
    }
  }
  std::printf("%-26s %12.0f %12.0f %8.3f", w.name().c_str(), median(ns[0]), median(ns[1]),
              median(ratios[1]));
  if (w.returns_value()) {
    std::printf(" %12.0f %8.3f", median(ns[2]), median(ratios[2]));
  }
  std::printf("\n");
  return true;
}

// The calls of one side in a function of its own each, for an instruction count that names
// them (count_instructions.sh); never inlined, so that each stays a function to count.
constexpr int counted_calls = 1000;

[[gnu::noinline]] bool count_logger_calls(Workload& w) {
  for (int i = 0; i < counted_calls; ++i) {
    if (!w.logger_once()) return false;
  }
  return true;
}

[[gnu::noinline]] bool count_floor_calls(Workload& w) {
  for (int i = 0; i < counted_calls; ++i) {
    if (!w.floor_once()) return false;
  }
  return true;
}

[[gnu::noinline]] bool count_floor_with_result_calls(Workload& w) {
  for (int i = 0; i < counted_calls; ++i) {
    if (!w.floor_with_result_once()) return false;
  }
  return true;
}

// --count=NAME: the workload NAME's sides, counted_calls calls each, with no timing; "list"
// prints the workloads' names instead.
int count(const std::vector<std::unique_ptr<Workload>>& workloads, std::string_view name) {
  bool found = false;
  for (const auto& w : workloads) {
    if (name == "list") std::printf("%s\n", w->name().c_str());
    if (w->name() != name) continue;
    found = true;
    if (!w->reset() || !count_logger_calls(*w) || !count_floor_calls(*w) ||
        !count_floor_with_result_calls(*w)) {
      return 1;
    }
    std::printf("%s: %d calls a side\n", w->name().c_str(), counted_calls);
  }
  static_cast<void>(platform::fs::remove_tree(bench_root()));
  if (!found && name != "list") std::fprintf(stderr, "no workload %s\n", std::string(name).c_str());
  return found || name == "list" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // --pairs=TEXT compares only the workloads whose names contain TEXT ("none": none).
  std::string pairs;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, 8) == "--pairs=") {
      pairs = arg.substr(8);
    } else if (arg.substr(0, 8) == "--count=") {
      return count(make_workloads(), arg.substr(8));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const auto workloads = make_workloads();
  for (const auto& w : workloads) {
    for (const bool logger : {true, false}) {
      const std::string name = w->name() + (logger ? "/logger" : "/floor");
      benchmark::RegisterBenchmark(
          name.c_str(), [&w, logger](benchmark::State& state) { run_side(state, *w, logger); });
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  constexpr int rounds = 41;
  std::printf(
      "\nlogger against floor: median ns per call and median ratio of %d rounds;\n"
      "for write_log_line also against the floor that makes the path it returns\n",
      rounds);
  std::printf("%-26s %12s %12s %8s %12s %8s\n", "workload", "logger", "floor", "ratio",
              "floor+path", "ratio");
  bool ok = true;
  for (const auto& w : workloads) {
    if (w->name().find(pairs) != std::string::npos) ok = compare(*w, rounds) && ok;
  }
  static_cast<void>(platform::fs::remove_tree(bench_root()));
  return ok ? 0 : 1;
}
