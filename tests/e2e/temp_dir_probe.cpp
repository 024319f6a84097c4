// Prints the temporary directory exactly as the program's scratch folders find it, so that
// the end-to-end test looks where the program writes (under Wine: TMP, TEMP, else the
// profile folder, as Windows decides).

#include "platform/console.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"

int main() {
  namespace console = platform::console;
  const auto dir = platform::fs::temp_dir();
  if (!dir) {
    static_cast<void>(console::write(console::Stream::err, platform::describe(dir.error()) + "\n"));
    return 1;
  }
  return console::write(console::Stream::out, platform::fs::to_utf8(*dir) + "\n") ? 0 : 1;
}
