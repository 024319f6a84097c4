// The check runner over synthetic entries, through its real entry point: the report goes to
// standard output with one write per piece, exactly as in the program.
//
// usage: runner_bench COUNT trivial|print|files [RUNNER ARGUMENTS...]
//        runner_bench --entry-size   (prints what the selection keeps per entry, in bytes)
//
// Writes "result total_ns=... rss_before_kib=... hwm_kib=..." to standard error; the time and
// the memory growth cover the runner alone, not the building of the entry table.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench_common.hpp"
#include "runner/entry.hpp"
#include "runner/failure.hpp"
#include "runner/run.hpp"

namespace {

using namespace bench_runner;

void trivial_body() {}

void print_body() {
  std::cout << printed_line;
}

void files_body() {
  if (!do_file_work()) throw runner::Failure("the file work failed");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--entry-size") {
    // The selection holds a pointer into the registry per selected entry.
    std::printf("%zu\n", sizeof(const runner::ScenarioEntry*));
    return 0;
  }
  Body body = Body::trivial;
  if (argc < 3 || !parse_body(argv[2], body)) {
    std::fputs("usage: runner_bench COUNT trivial|print|files [RUNNER ARGUMENTS...]\n", stderr);
    return 2;
  }
  const auto count = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
  void (*const fn)() = body == Body::trivial ? trivial_body
                       : body == Body::print ? print_body
                                             : files_body;

  // Names first, then the entries that view them: the vector of names never moves after.
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) names.push_back(entry_name(i));
  std::vector<runner::ScenarioEntry> entries;
  entries.reserve(count);
  for (const auto& name : names) {
    entries.push_back({.name = name, .kind = runner::Kind::integration, .body = fn});
  }
  std::vector<std::string> args{argv[0]};
  for (int i = 3; i < argc; ++i) args.emplace_back(argv[i]);
  if (body == Body::files) make_file_work_root();

  const Start start;
  runner::run(std::span<const std::string>(args), entries);
  print_result(start);

  if (body == Body::files) remove_file_work_root();
  return 0;
}
