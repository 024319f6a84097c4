// Makes the logger calls of the worked examples (tests/support/log_examples.hpp), each between
// two marker queries, so that a system-call trace of this program can be cut into exactly
// those calls, and prints the file operations that the examples expect of them; see
// count_syscalls.sh, which maps the operations to system calls.
//
//   syscall_probe list DIR   "case N LABEL" for each example it makes, then one line
//                            "N OPERATION ARGUMENT..." per operation: the full paths, or the
//                            bytes of an append with a line feed, quote or backslash escaped
//   syscall_probe run DIR    makes example N between queries of DIR/probe-begin-N and
//                            DIR/probe-end-N, each in a directory of its own below DIR
//
// It makes every rotation example, and every write example whose directory exists and whose
// line is not mirrored: creating missing directories and printing the copy cost calls that
// are no file operation of the table.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/logging.hpp"
#include "log_examples.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace {

namespace fs = platform::fs;
using platform::fs::faults::Call;
using platform::fs::faults::Op;

/// One logger call of the examples.
struct Probe {
  std::string label;
  std::filesystem::path dir;
  int missing_levels;
  std::string_view before;
  std::vector<Call> calls;
  const test_support::RotateExample* rotate = nullptr;
  const test_support::WriteExample* write = nullptr;
};

// Example n's log directory: DIR/example-n, or with missing levels that many directories
// from there down, none of them there.
std::filesystem::path log_dir(const std::filesystem::path& root, std::size_t n, int missing) {
  std::filesystem::path dir = root / ("example-" + std::to_string(n));
  for (int i = 1; i < missing; ++i) dir /= "level" + std::to_string(i);
  return dir;
}

std::vector<Probe> probes(const std::filesystem::path& root) {
  std::vector<Probe> out;
  for (const auto& e : test_support::rotate_examples) {
    const auto dir = log_dir(root, out.size(), e.missing_levels);
    std::string label = "rotate_logs max_files " + std::to_string(e.max_files) + ": ";
    label += e.missing_levels > 0 ? "no directory" : e.before.empty() ? "no files" : e.before;
    out.push_back({label, dir, e.missing_levels, e.before,
                   test_support::parse_calls(e.calls, dir.filename().string()), &e, nullptr});
  }
  for (const auto& e : test_support::write_examples) {
    if (e.missing_levels > 0 || e.config.mirror_to_console) continue;
    const auto dir = log_dir(root, out.size(), e.missing_levels);
    out.push_back({"write_log_line: " + std::string(e.name), dir, e.missing_levels, e.before,
                   test_support::parse_calls(e.calls, dir.filename().string()), nullptr, &e});
  }
  return out;
}

std::string escaped(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    if (c == '\n') {
      out += "\\n";
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out;
}

// The operation's arguments as a trace shows them.
std::string arguments(const Probe& p, const Call& c) {
  switch (c.op) {
    case Op::create_directories:
      return p.dir.string();
    case Op::write_all:
      return escaped(c.what);
    case Op::close:
      return "";
    case Op::rename_replacing: {
      const std::size_t arrow = c.what.find("->");
      return (p.dir / c.what.substr(0, arrow)).string() + " " +
             (p.dir / c.what.substr(arrow + 2)).string();
    }
    default:
      return (p.dir / c.what).string();
  }
}

int fail(std::string_view what, const std::error_code& ec) {
  std::fprintf(stderr, "syscall_probe: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
               platform::describe(ec).c_str());
  return 2;
}

// The markers are metadata queries of names that nothing else uses.
void mark(const std::filesystem::path& root, std::string_view what, std::size_t n) {
  static_cast<void>(fs::exists(root / ("probe-" + std::string(what) + "-" + std::to_string(n))));
}

int run(const std::filesystem::path& root) {
  if (auto removed = fs::remove_tree(root); !removed) return fail("clear", removed.error());
  if (auto made = fs::create_directories(root); !made) return fail("directory", made.error());
  const std::vector<Probe> all = probes(root);
  for (std::size_t n = 0; n < all.size(); ++n) {
    const Probe& p = all[n];
    if (p.missing_levels == 0) {
      if (auto made = fs::create_directories(p.dir); !made) return fail(p.label, made.error());
      for (const auto& [name, text] : test_support::layout_files(p.before)) {
        if (auto seeded = fs::write_file(p.dir / name, text); !seeded) {
          return fail(name, seeded.error());
        }
      }
    }
    mark(root, "begin", n);
    std::error_code error;
    if (p.rotate != nullptr) {
      if (const auto r = app::logging::rotate_logs(p.dir, p.rotate->max_files); !r) {
        error = r.error();
      }
    } else if (const auto w = app::logging::write_log_line(p.dir, p.write->config, p.write->line);
               !w) {
      error = w.error();
    }
    mark(root, "end", n);
    if (error) return fail(p.label, error);
  }
  return 0;
}

void list(const std::filesystem::path& root) {
  const std::vector<Probe> all = probes(root);
  for (std::size_t n = 0; n < all.size(); ++n) {
    std::printf("case %zu %s\n", n, all[n].label.c_str());
    for (const Call& c : all[n].calls) {
      const std::string_view op = platform::fs::faults::name(c.op);
      std::printf("%zu %.*s %s\n", n, static_cast<int>(op.size()), op.data(),
                  arguments(all[n], c).c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc == 3 ? argv[1] : "";
  if (mode == "list") {
    list(argv[2]);
    return 0;
  }
  if (mode == "run") return run(argv[2]);
  std::fputs("usage: syscall_probe list DIR | run DIR\n", stderr);
  return 2;
}
