// Times whole processes: start to reaped exit, over many rounds, the programs taking turns
// within each round so that a drift of the machine hits all of them alike. Standard input and
// output are /dev/null.
//
// usage: process_timer ROUNDS LABEL=PROGRAM[ ARGUMENT...]...
//
// For each program prints one line:
//   LABEL median_us=... p10_us=... p90_us=... min_us=... max_us=... maxrss_kib=...
//         ratio=... ratio_p10=... ratio_p90=...
// where the ratio compares each round's time with the first program's time in the same round.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Program {
  std::string label;
  std::vector<std::string> argv;
  std::vector<double> us;
  std::vector<double> ratios;
  std::vector<long> maxrss_kib;
};

double now_us() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// One run: microseconds from the spawn to the reaped exit, and the child's peak memory.
bool run_once(const Program& p, double& us, long& maxrss_kib) {
  std::vector<char*> argv;
  for (const auto& a : p.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const double start = now_us();
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return false;
  us = now_us() - start;
  maxrss_kib = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <typename T>
T quantile(std::vector<T> v, double q) {
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[at];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: process_timer ROUNDS LABEL=PROGRAM[ ARGUMENT...]...\n", stderr);
    return 2;
  }
  const int rounds = std::max(std::atoi(argv[1]), 1);
  std::vector<Program> programs;
  for (int i = 2; i < argc; ++i) {
    const std::string spec = argv[i];
    const auto eq = spec.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "process_timer: no label in \"%s\"\n", argv[i]);
      return 2;
    }
    Program p;
    p.label = spec.substr(0, eq);
    std::istringstream words(spec.substr(eq + 1));
    for (std::string w; words >> w;) p.argv.push_back(w);
    programs.push_back(std::move(p));
  }
  // Warm the page cache and the dynamic loader's files before anything counts.
  for (int warm = 0; warm < 5; ++warm) {
    for (auto& p : programs) {
      double us = 0;
      long kib = 0;
      if (!run_once(p, us, kib)) {
        std::fprintf(stderr, "process_timer: %s failed\n", p.label.c_str());
        return 1;
      }
    }
  }
  for (int r = 0; r < rounds; ++r) {
    // Each round starts at another program, so no program always runs right after another.
    for (std::size_t k = 0; k < programs.size(); ++k) {
      auto& p = programs[(k + static_cast<std::size_t>(r)) % programs.size()];
      double us = 0;
      long kib = 0;
      if (!run_once(p, us, kib)) {
        std::fprintf(stderr, "process_timer: %s failed\n", p.label.c_str());
        return 1;
      }
      p.us.push_back(us);
      p.maxrss_kib.push_back(kib);
    }
    for (auto& p : programs) p.ratios.push_back(p.us.back() / programs.front().us.back());
  }
  for (const auto& p : programs) {
    std::printf(
        "%s median_us=%.1f p10_us=%.1f p90_us=%.1f min_us=%.1f max_us=%.1f maxrss_kib=%ld "
        "ratio=%.3f ratio_p10=%.3f ratio_p90=%.3f\n",
        p.label.c_str(), quantile(p.us, 0.5), quantile(p.us, 0.1), quantile(p.us, 0.9),
        quantile(p.us, 0.0), quantile(p.us, 1.0), quantile(p.maxrss_kib, 0.5),
        quantile(p.ratios, 0.5), quantile(p.ratios, 0.1), quantile(p.ratios, 0.9));
  }
  return 0;
}
