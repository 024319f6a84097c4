// The floor under the runner: a fresh thread per entry, created with the runner's 2 MiB stack
// and joined, and the report's pieces for passing entries written with one write each, byte
// for byte what the runner writes in the same format (times aside). Nothing else: no options,
// no selection, no capture, no queue.
//
// usage: thread_floor COUNT pretty|terse|json|junit WORKERS [trivial|files]
//
// WORKERS threads are in flight at once; each result is taken by joining the oldest thread.
// The body is trivial, or the same file work as runner_bench's.
// Writes the same result line as runner_bench to standard error.

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench_common.hpp"

namespace {

using namespace bench_runner;

enum class Format { pretty, terse, json, junit };

constexpr std::size_t stack_size = 2 * 1024 * 1024;
constexpr std::size_t terse_line_width = 87;

void put(std::string_view piece) {
  while (!piece.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::exit(101);
    piece.remove_prefix(static_cast<std::size_t>(n));
  }
}

void trivial_body() {}

void files_body() {
  if (!do_file_work()) std::exit(101);
}

// The body travels as the thread's argument, as a function pointer out of an entry table.
struct Job {
  void (*body)();
};
Job trivial_job{trivial_body};
Job files_job{files_body};

void* thread_main(void* job) {
  static_cast<Job*>(job)->body();
  return nullptr;
}

std::string fixed(double value, int decimals) {
  std::array<char, 64> buf{};
  const auto r =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
  return {buf.data(), r.ptr};
}

std::string shortest(double value) {
  std::array<char, 64> buf{};
  const auto r =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  return {buf.data(), r.ptr};
}

class Report {
 public:
  Report(Format format, std::size_t count, bool multi)
      : format_(format), count_(std::to_string(count)), multi_(multi) {}

  void header() {
    switch (format_) {
      case Format::pretty:
      case Format::terse:
        put("\nrunning " + count_ + (count_ == "1" ? " test\n" : " tests\n"));
        break;
      case Format::json:
        put("{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": " + count_ + " }\n");
        break;
      case Format::junit:
        put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
        break;
    }
  }

  void started(std::string_view name) {
    if (format_ == Format::pretty && !multi_) put(name_part(name));
    if (format_ == Format::json) {
      put("{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" + std::string(name) +
          "\" }\n");
    }
  }

  void passed(std::string_view name) {
    ++passed_;
    switch (format_) {
      case Format::pretty:
        if (multi_) put(name_part(name));
        put("ok");
        put("\n");
        break;
      case Format::terse:
        put(".");
        if (++on_line_ == terse_line_width) {
          on_line_ = 0;
          // Appended, not added: GCC 12 at -O3 misreports a chain of + here (-Wrestrict).
          std::string marker = " ";
          marker += std::to_string(passed_);
          marker += '/';
          marker += count_;
          marker += '\n';
          put(marker);
        }
        break;
      case Format::json:
        put("{ \"type\": \"test\", \"name\": \"" + std::string(name) + "\", \"event\": \"ok\" }\n");
        break;
      case Format::junit:
        kept_.emplace_back(name);
        break;
    }
  }

  void end(std::chrono::nanoseconds elapsed) {
    const double seconds = static_cast<double>(elapsed.count()) / 1e9;
    const std::string passed = std::to_string(passed_);
    switch (format_) {
      case Format::pretty:
      case Format::terse:
        put("\ntest result: ");
        put("ok");
        put(". " + passed + " passed; 0 failed; 0 ignored; 0 measured; 0 filtered out");
        put("; finished in " + fixed(seconds, 2) + "s");
        put("\n\n");
        break;
      case Format::json:
        put("{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": " + passed +
            ", \"failed\": 0, \"ignored\": 0, \"measured\": 0, \"filtered_out\": 0, "
            "\"exec_time\": " +
            shortest(seconds) + " }\n");
        break;
      case Format::junit:
        put("<testsuites>");
        put("<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"0\" "
            "tests=\"" +
            count_ + "\" skipped=\"0\" >");
        for (const auto& name : kept_) {
          put("<testcase classname=\"integration\" name=\"" + name + "\" time=\"0\"/>");
        }
        for (const std::string_view piece :
             {"<system-out/>", "<system-err/>", "</testsuite>", "</testsuites>", "\n"}) {
          put(piece);
        }
        break;
    }
  }

 private:
  static std::string name_part(std::string_view name) {
    return "test " + std::string(name) + " ... ";
  }

  Format format_;
  std::string count_;
  bool multi_;
  std::size_t passed_ = 0;
  std::size_t on_line_ = 0;
  std::vector<std::string> kept_;
};

bool parse_format(std::string_view text, Format& format) {
  if (text == "pretty") {
    format = Format::pretty;
  } else if (text == "terse") {
    format = Format::terse;
  } else if (text == "json") {
    format = Format::json;
  } else if (text == "junit") {
    format = Format::junit;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Format format = Format::pretty;
  Body body = Body::trivial;
  if (argc < 4 || argc > 5 || !parse_format(argv[2], format) ||
      (argc == 5 && (!parse_body(argv[4], body) || body == Body::print))) {
    std::fputs("usage: thread_floor COUNT pretty|terse|json|junit WORKERS [trivial|files]\n",
               stderr);
    return 2;
  }
  const auto count = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
  const auto workers = std::max<std::size_t>(std::strtoull(argv[3], nullptr, 10), 1);
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) names.push_back(entry_name(i));
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  ::pthread_attr_setstacksize(&attr, stack_size);
  std::vector<pthread_t> ring(workers);
  Job* const job = body == Body::files ? &files_job : &trivial_job;
  if (body == Body::files) make_file_work_root();

  const Start start;
  Report report(format, count, workers > 1);
  report.header();
  std::size_t started = 0;
  for (std::size_t finished = 0; finished < count; ++finished) {
    for (; started < count && started - finished < workers; ++started) {
      report.started(names[started]);
      if (::pthread_create(&ring[started % workers], &attr, thread_main, job) != 0) return 101;
    }
    ::pthread_join(ring[finished % workers], nullptr);
    report.passed(names[finished]);
  }
  report.end(std::chrono::steady_clock::now() - start.at);
  print_result(start);
  ::pthread_attr_destroy(&attr);
  if (body == Body::files) remove_file_work_root();
  return 0;
}
