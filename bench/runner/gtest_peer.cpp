// The peer: the same synthetic entries as GoogleTest tests, registered in a loop and run by
// RUN_ALL_TESTS in one process, one after another on the main thread, with GoogleTest's
// own console output going to standard output.
//
// usage: gtest_peer COUNT trivial|print|files [GOOGLETEST FLAGS...]
//
// Writes the same result line as runner_bench to standard error.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bench_common.hpp"

namespace {

using namespace bench_runner;

class SyntheticTest : public testing::Test {
 public:
  explicit SyntheticTest(Body body) : body_(body) {}

  void TestBody() override {
    switch (body_) {
      case Body::trivial:
        break;
      case Body::print:
        std::cout << printed_line;
        break;
      case Body::files:
        ASSERT_TRUE(do_file_work());
        break;
    }
  }

 private:
  Body body_;
};

}  // namespace

int main(int argc, char** argv) {
  Body body = Body::trivial;
  if (argc < 3 || !parse_body(argv[2], body)) {
    std::fputs("usage: gtest_peer COUNT trivial|print|files [GOOGLETEST FLAGS...]\n", stderr);
    return 2;
  }
  const auto count = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
  for (std::size_t i = 0; i < count; ++i) {
    testing::RegisterTest("Synthetic", entry_name(i).c_str(), nullptr, nullptr, __FILE__, __LINE__,
                          [body]() -> SyntheticTest* { return new SyntheticTest(body); });
  }
  std::vector<char*> args{argv[0]};
  for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
  int arg_count = static_cast<int>(args.size());
  testing::InitGoogleTest(&arg_count, args.data());
  if (body == Body::files) make_file_work_root();

  const Start start;
  const int status = RUN_ALL_TESTS();
  print_result(start);

  if (body == Body::files) remove_file_work_root();
  return status;
}
