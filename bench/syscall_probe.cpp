// Makes one logger call between two marker queries, so that a system-call trace of this
// program can be cut down to exactly that call (see count_syscalls.sh).
//
//   syscall_probe write DIR                 a write_log_line that finds its file, no rotation
//   syscall_probe rotate DIR MAX_FILES N... a rotate_logs with files N present (0 = active)

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "app/logging.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace {

namespace fs = platform::fs;

int fail(std::string_view what, const std::error_code& ec) {
  std::fprintf(stderr, "syscall_probe: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
               platform::describe(ec).c_str());
  return 2;
}

bool parse_number(std::string_view text, std::uint64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

// The markers are metadata queries of names that nothing else uses.
void mark(const std::filesystem::path& dir, const char* name) {
  static_cast<void>(fs::exists(dir / name));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: syscall_probe write DIR | rotate DIR MAX_FILES [N...]\n", stderr);
    return 2;
  }
  const std::string_view mode = argv[1];
  const std::filesystem::path dir = argv[2];
  if (auto removed = fs::remove_tree(dir); !removed) return fail("clear", removed.error());

  if (mode == "write") {
    const app::logging::LogConfig config{3, std::numeric_limits<std::uint64_t>::max(), false};
    // The first call creates the directory and the file; the traced one finds both.
    if (auto first = app::logging::write_log_line(dir, config, "warm"); !first) {
      return fail("first write", first.error());
    }
    mark(dir, "probe-begin");
    const auto written = app::logging::write_log_line(dir, config, "probe line");
    mark(dir, "probe-end");
    if (!written) return fail("write", written.error());
    return 0;
  }

  if (mode == "rotate" && argc >= 4) {
    std::uint64_t max_files = 0;
    if (!parse_number(argv[3], max_files))
      return fail("max files", {EINVAL, std::generic_category()});
    if (auto made = fs::create_directories(dir); !made) return fail("directory", made.error());
    for (int i = 4; i < argc; ++i) {
      std::uint64_t n = 0;
      if (!parse_number(argv[i], n)) return fail("number", {EINVAL, std::generic_category()});
      const std::string name = n == 0 ? "corvane.log" : "corvane.log." + std::to_string(n);
      if (auto seeded = fs::write_file(dir / name, name); !seeded)
        return fail(name, seeded.error());
    }
    mark(dir, "probe-begin");
    const auto rotated = app::logging::rotate_logs(dir, max_files);
    mark(dir, "probe-end");
    if (!rotated) return fail("rotate", rotated.error());
    return 0;
  }

  std::fputs("syscall_probe: unknown mode\n", stderr);
  return 2;
}
