#include "platform/console.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/error.hpp"
#include "platform/process.hpp"
#include "pty_pipe.hpp"
#include "replaced_stream.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using platform::console::Stream;
using test_support::NullDeviceStream;
using test_support::PipedStream;

constexpr Stream both_streams[] = {Stream::out, Stream::err};

std::string name(Stream s) {
  return s == Stream::out ? "out" : "err";
}

TEST(ConsoleWrite, BytesArriveUnchanged) {
  // Line feeds stay single, a NUL and bytes that are not UTF-8 pass, and a write much larger
  // than a pipe's buffer arrives whole and in order.
  constexpr char head[] = "one\ntwo\r\n\0three\xFF\xFE\n";
  std::string bytes(head, sizeof(head) - 1);
  for (int i = 0; bytes.size() < (std::size_t{1} << 20); ++i) bytes += std::to_string(i) + '\n';
  for (Stream s : both_streams) {
    SCOPED_TRACE(name(s));
    PipedStream pipe(s);
    ASSERT_TRUE(pipe.ok());
    std::string received;
    std::thread reader([&] { received = pipe.read_all(); });
    const platform::console::Status first = platform::console::write(s, "");
    const platform::console::Status second = platform::console::write(s, bytes);
    pipe.restore();
    reader.join();
    EXPECT_TRUE(first);
    ASSERT_TRUE(second) << platform::describe(second.error());
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes);
  }
}

TEST(ConsoleWrite, ClosedReaderIsABrokenPipe) {
  platform::process::ignore_broken_pipe_signal();
  for (Stream s : both_streams) {
    SCOPED_TRACE(name(s));
    PipedStream pipe(s);
    ASSERT_TRUE(pipe.ok());
    pipe.close_reader();
    const platform::console::Status status = platform::console::write(s, "lost\n");
    pipe.restore();
    ASSERT_FALSE(status);
    EXPECT_EQ(platform::error_kind(status.error()), "broken pipe")
        << platform::describe(status.error());
    EXPECT_EQ(status.error().category(), std::system_category());
  }
}

// What a stream that is not a terminal answers.
void expect_no_terminal(Stream s) {
  EXPECT_FALSE(platform::console::is_terminal(s));
  EXPECT_EQ(platform::console::color_method(s), platform::console::ColorMethod::escape_sequences);
  EXPECT_FALSE(platform::console::set_console_color(s, platform::console::Color::red));
}

TEST(ConsoleTerminal, PipeIsNoTerminalAndTakesNoAttributes) {
  for (Stream s : both_streams) {
    SCOPED_TRACE(name(s));
    PipedStream pipe(s);
    ASSERT_TRUE(pipe.ok());
    expect_no_terminal(s);
  }
}

TEST(ConsoleTerminal, NullDeviceIsNoTerminalAndTakesNoAttributes) {
  for (Stream s : both_streams) {
    SCOPED_TRACE(name(s));
    NullDeviceStream null_device(s);
    ASSERT_TRUE(null_device.ok());
    expect_no_terminal(s);
  }
}

#ifdef _WIN32
// Needs a console (CONOUT$), which a process whose streams are all redirected may lack.
class ConsoleAsStandardOutput {
 public:
  ConsoleAsStandardOutput() {
    console_ =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (console_ == INVALID_HANDLE_VALUE) return;
    if (!::GetConsoleScreenBufferInfo(console_, &before_) || !::GetConsoleMode(console_, &mode_)) {
      ::CloseHandle(console_);
      console_ = INVALID_HANDLE_VALUE;
      return;
    }
    saved_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::SetStdHandle(STD_OUTPUT_HANDLE, console_);
  }
  ConsoleAsStandardOutput(const ConsoleAsStandardOutput&) = delete;
  ConsoleAsStandardOutput& operator=(const ConsoleAsStandardOutput&) = delete;
  ~ConsoleAsStandardOutput() {
    if (console_ == INVALID_HANDLE_VALUE) return;
    ::SetConsoleTextAttribute(console_, before_.wAttributes);
    ::SetConsoleMode(console_, mode_);
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    ::CloseHandle(console_);
  }

  bool ok() const { return console_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return console_; }
  DWORD mode() const { return mode_; }

  WORD attributes() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ::GetConsoleScreenBufferInfo(console_, &info);
    return info.wAttributes;
  }

 private:
  HANDLE console_ = INVALID_HANDLE_VALUE;
  HANDLE saved_ = nullptr;
  CONSOLE_SCREEN_BUFFER_INFO before_{};
  DWORD mode_ = 0;
};

// The terminal run of these tests (the CTest test platform_console_tests) sets
// CORVANE_REQUIRE_CONSOLE: there a missing console is a failure, not a reason to skip.
#define SKIP_UNLESS_CONSOLE(console)                                                 \
  do {                                                                               \
    if (!(console).ok()) {                                                           \
      if (platform::process::env("CORVANE_REQUIRE_CONSOLE")) FAIL() << "no console"; \
      GTEST_SKIP() << "no console";                                                  \
    }                                                                                \
  } while (false)

// The layer restores the attributes of the process's first colour request, so every test
// starts from these. The foreground is white, so that a colour that leaves any of the three
// bits set shows.
constexpr WORD kept = BACKGROUND_BLUE | FOREGROUND_INTENSITY;
constexpr WORD initial = kept | FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;

struct ColorStep {
  platform::console::Color color;
  WORD attributes;
};

constexpr ColorStep color_steps[] = {
    {platform::console::Color::red, kept | FOREGROUND_RED},
    {platform::console::Color::green, kept | FOREGROUND_GREEN},
    {platform::console::Color::yellow, kept | FOREGROUND_RED | FOREGROUND_GREEN},
    {platform::console::Color::cyan, kept | FOREGROUND_GREEN | FOREGROUND_BLUE},
};

TEST(ConsoleColor, AttributesKeepBackgroundAndIntensityAndReset) {
  using platform::console::ColorMethod;
  ConsoleAsStandardOutput console;
  SKIP_UNLESS_CONSOLE(console);
  EXPECT_TRUE(platform::console::is_terminal(Stream::out));
  ASSERT_TRUE(::SetConsoleMode(console.handle(),
                               console.mode() & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING}));
  EXPECT_EQ(platform::console::color_method(Stream::out), ColorMethod::console_attributes);
  if (::SetConsoleMode(console.handle(), console.mode() | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    EXPECT_EQ(platform::console::color_method(Stream::out), ColorMethod::escape_sequences);
  }

  ASSERT_TRUE(::SetConsoleTextAttribute(console.handle(), initial));
  for (const ColorStep& step : color_steps) {
    SCOPED_TRACE(static_cast<int>(step.color));
    ASSERT_TRUE(platform::console::set_console_color(Stream::out, step.color));
    EXPECT_EQ(console.attributes(), step.attributes);
  }
  ASSERT_TRUE(platform::console::reset_console_color(Stream::out));
  EXPECT_EQ(console.attributes(), initial);
}

// As a report shows an outcome: colour, word, reset; then what follows in the usual colours.
TEST(ConsoleColor, EachWordShowsItsColourAndWhatFollowsDoesNot) {
  ConsoleAsStandardOutput console;
  SKIP_UNLESS_CONSOLE(console);
  ASSERT_TRUE(::SetConsoleMode(console.handle(),
                               console.mode() & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING}));
  ASSERT_TRUE(::SetConsoleTextAttribute(console.handle(), initial));
  // From the start of a line, so that the few cells written stay on it.
  ASSERT_TRUE(platform::console::write(Stream::out, "\n"));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(console.handle(), &info));
  std::vector<WORD> expected;
  for (const ColorStep& step : color_steps) {
    SCOPED_TRACE(static_cast<int>(step.color));
    ASSERT_TRUE(platform::console::set_console_color(Stream::out, step.color));
    ASSERT_TRUE(platform::console::write(Stream::out, "ok"));
    ASSERT_TRUE(platform::console::reset_console_color(Stream::out));
    EXPECT_EQ(console.attributes(), initial);
    ASSERT_TRUE(platform::console::write(Stream::out, "."));
    expected.insert(expected.end(), {step.attributes, step.attributes, initial});
  }
  std::vector<WORD> shown(expected.size());
  DWORD read = 0;
  ASSERT_TRUE(::ReadConsoleOutputAttribute(console.handle(), shown.data(),
                                           static_cast<DWORD>(shown.size()), info.dwCursorPosition,
                                           &read));
  shown.resize(read);
  EXPECT_EQ(shown, expected);
  static_cast<void>(platform::console::write(Stream::out, "\n"));
}

TEST(ConsoleWrite, ConsoleShowsTheTextWhateverItsCodePage) {
  ConsoleAsStandardOutput console;
  SKIP_UNLESS_CONSOLE(console);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(console.handle(), &info));
  ASSERT_TRUE(platform::console::write(Stream::out, "\xC3\xBC\xE2\x9C\x93\xF0\x9F\x98\x80"));
  wchar_t shown[4] = {};
  DWORD read = 0;
  ASSERT_TRUE(
      ::ReadConsoleOutputCharacterW(console.handle(), shown, 2, info.dwCursorPosition, &read));
  EXPECT_EQ(std::wstring_view(shown, read), L"\u00FC\u2713");
  static_cast<void>(platform::console::write(Stream::out, "\n"));
}
#endif

struct PipeNameCase {
  std::wstring_view name;
  bool pty;
};

TEST(ConsoleTerminal, PseudoTerminalPipeNames) {
  constexpr PipeNameCase cases[] = {
      {L"\\msys-1888ae32e00d56aa-pty0-to-master", true},
      {L"\\cygwin-e022582115c10879-pty3-from-master", true},
      {L"\\Device\\NamedPipe\\msys-dd50a72ab4668b33-pty1-to-master", true},
      {L"msys-1-pty", true},
      {L"/msys-x-pty0", true},
      {L"\\msys-1888ae32e00d56aa-13700-sockpipe", false},
      {L"\\msysx-pty0-to-master", false},
      {L"\\cygwin.pty0", false},
      {L"\\Msys-1-pty0", false},
      {L"\\msys-pty0\\other", false},
      {L"\\other-msys-1-pty0", false},
      {L"", false},
  };
  for (const PipeNameCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
    EXPECT_EQ(platform::detail::is_pty_pipe_name(c.name), c.pty);
  }
}

}  // namespace
