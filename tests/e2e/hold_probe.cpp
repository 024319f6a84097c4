// Holds the folder that its argument names as a run of the program holds its scratch root, says
// "held" (or "busy", when another process has it) on standard output, and keeps the hold until
// its standard input ends or it is killed: the other run of the end-to-end checks.

#include <chrono>
#include <cstdio>

#include "platform/console.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  namespace console = platform::console;
  namespace fs = platform::fs;
  const auto args = platform::process::arguments(argc, argv);
  if (args.size() != 2) return 2;
  const auto held = fs::hold_until_exit(fs::from_utf8(args[1]), std::chrono::milliseconds(0));
  if (!held) {
    static_cast<void>(
        console::write(console::Stream::err, platform::describe(held.error()) + "\n"));
    return 1;
  }
  if (!console::write(console::Stream::out, *held == fs::Hold::taken ? "held\n" : "busy\n")) {
    return 1;
  }
  while (std::fgetc(stdin) != EOF) {
  }
  return 0;
}
