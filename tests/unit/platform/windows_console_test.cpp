// The Windows console: text attributes for colour, UTF-16 text, and what an interrupt leaves.
// A process whose streams are all redirected may have no console; the terminal run of these
// tests (the CTest test platform_console_tests) makes one.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "module.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"
#include "wide.hpp"
#include "windows_system.hpp"

namespace {

using platform::console::Stream;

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

// Standard error may be another screen buffer, in other colours: each stream's colour keeps
// its own console's background, and its reset puts that console's attributes back.
TEST(ConsoleColor, EachStreamPutsBackTheAttributesOfItsOwnConsole) {
  ConsoleAsStandardOutput console;
  SKIP_UNLESS_CONSOLE(console);
  ASSERT_TRUE(::SetConsoleMode(console.handle(),
                               console.mode() & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING}));
  ASSERT_TRUE(::SetConsoleTextAttribute(console.handle(), initial));
  const HANDLE other =
      ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << ::GetLastError();
  constexpr WORD other_initial = BACKGROUND_RED | FOREGROUND_GREEN;
  ASSERT_TRUE(::SetConsoleTextAttribute(other, other_initial));
  const HANDLE saved_err = ::GetStdHandle(STD_ERROR_HANDLE);
  ASSERT_TRUE(::SetStdHandle(STD_ERROR_HANDLE, other));
  const auto other_attributes = [other] {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ::GetConsoleScreenBufferInfo(other, &info);
    return info.wAttributes;
  };
  EXPECT_TRUE(platform::console::set_console_color(Stream::out, platform::console::Color::red));
  EXPECT_TRUE(platform::console::set_console_color(Stream::err, platform::console::Color::cyan));
  EXPECT_EQ(other_attributes(), BACKGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE);
  EXPECT_TRUE(platform::console::reset_console_color(Stream::err));
  EXPECT_TRUE(platform::console::reset_console_color(Stream::out));
  EXPECT_EQ(other_attributes(), other_initial);
  EXPECT_EQ(console.attributes(), initial);
  ::SetStdHandle(STD_ERROR_HANDLE, saved_err);
  ::CloseHandle(other);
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

std::atomic<bool> kept_running{false};

BOOL WINAPI keep_running(DWORD) noexcept {
  kept_running.store(true);
  return TRUE;
}

// Wine runs each process's handlers on a thread of its own, this one's maybe after the child
// has ended; removed before it ran, the system's handler would end this process then, with
// status 0, and the run of these tests would stop short as if it had passed.
void stop_keeping_running() {
  for (int i = 0; i < 3000 && !kept_running.load(); ++i) ::Sleep(10);
  ::SetConsoleCtrlHandler(keep_running, FALSE);
  kept_running.store(false);
}

// Starts coloured_until_interrupted with the event `ready` and any further arguments, in a
// process group of its own on Windows.
PROCESS_INFORMATION start_coloured_program(HANDLE ready, const std::wstring& more) {
  std::wstring program = platform::windows::module_path(nullptr);
  program.resize(program.find_last_of(L'\\') + 1);
  program += L"coloured_until_interrupted.exe";
  std::wstring command_line =
      L"\"" + program + L"\" " + std::to_wstring(reinterpret_cast<std::uintptr_t>(ready)) + more;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        test_support::under_wine() ? 0 : CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                        &startup, &child)) {
    ADD_FAILURE() << "CreateProcessW: " << ::GetLastError();
  }
  return child;
}

// On Windows Ctrl-Break goes to the child's process group alone; Wine 8 sends no Ctrl-Break to
// a group (error 6) and Ctrl-C only to every process of the console, this one kept alive by a
// handler of its own, which the caller removes once the child has had its interrupt.
void interrupt(const PROCESS_INFORMATION& child) {
  if (test_support::under_wine()) {
    ASSERT_TRUE(::SetConsoleCtrlHandler(keep_running, TRUE));
    EXPECT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
  } else {
    EXPECT_TRUE(::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.dwProcessId))
        << ::GetLastError();
  }
}

SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

// The program interrupted is another, which colours the console this process shares with it
// and is interrupted before it resets the colour.
TEST(ConsoleColor, AnInterruptedProgramLeavesTheConsoleInItsColours) {
  ConsoleAsStandardOutput console;
  SKIP_UNLESS_CONSOLE(console);
  const bool wine = test_support::under_wine();
  ASSERT_TRUE(::SetConsoleTextAttribute(console.handle(), initial));
  const HANDLE ready = ::CreateEventW(&inherited, TRUE, FALSE, nullptr);
  ASSERT_NE(ready, nullptr);
  const PROCESS_INFORMATION child = start_coloured_program(ready, L"");
  ASSERT_NE(child.hProcess, nullptr);
  const DWORD coloured = ::WaitForSingleObject(ready, 30000);
  EXPECT_EQ(coloured, WAIT_OBJECT_0);
  if (coloured == WAIT_OBJECT_0) {
    EXPECT_EQ(console.attributes(), kept | FOREGROUND_RED);
    interrupt(child);
  }
  const DWORD ended = ::WaitForSingleObject(child.hProcess, 30000);
  if (ended != WAIT_OBJECT_0) ::TerminateProcess(child.hProcess, 1);
  if (wine && coloured == WAIT_OBJECT_0) stop_keeping_running();
  EXPECT_EQ(ended, WAIT_OBJECT_0);
  DWORD status = 0;
  ::GetExitCodeProcess(child.hProcess, &status);
  // The system's own handler ends a process that no handler kept from the interrupt; Wine's
  // with status 0.
  EXPECT_EQ(status, wine ? 0 : STATUS_CONTROL_C_EXIT);
  EXPECT_EQ(console.attributes(), initial);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  ::CloseHandle(ready);
}

// The restore is final: a thread that goes on writing coloured pieces after it, while the
// process lives on (here kept by a handler of its own, as between the restore and the
// process's end), never colours the console again.
TEST(ConsoleColor, NothingColoursTheConsoleAfterTheInterruptsRestore) {
  ConsoleAsStandardOutput console;
  SKIP_UNLESS_CONSOLE(console);
  ASSERT_TRUE(::SetConsoleTextAttribute(console.handle(), initial));
  const HANDLE ready = ::CreateEventW(&inherited, TRUE, FALSE, nullptr);
  const HANDLE interrupted = ::CreateEventW(&inherited, TRUE, FALSE, nullptr);
  ASSERT_NE(ready, nullptr);
  ASSERT_NE(interrupted, nullptr);
  const PROCESS_INFORMATION child = start_coloured_program(
      ready, L" " + std::to_wstring(reinterpret_cast<std::uintptr_t>(interrupted)));
  ASSERT_NE(child.hProcess, nullptr);
  EXPECT_EQ(::WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
  interrupt(child);
  EXPECT_EQ(::WaitForSingleObject(interrupted, 30000), WAIT_OBJECT_0);
  if (test_support::under_wine()) stop_keeping_running();
  // The writing thread had the console red most of the time before the interrupt.
  int coloured = 0;
  for (int i = 0; i < 1000; ++i) coloured += console.attributes() != initial;
  EXPECT_EQ(coloured, 0);
  ::TerminateProcess(child.hProcess, 1);
  EXPECT_EQ(::WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0);
  ::SetConsoleTextAttribute(console.handle(), initial);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  ::CloseHandle(ready);
  ::CloseHandle(interrupted);
}

// A coloured piece is one step: another thread's plain text never falls between its colour
// and its reset, so each cell shows the colour of the write it came from.
TEST(ConsoleColor, AColouredWriteIsOneStepAmongThreads) {
  ConsoleAsStandardOutput console;
  SKIP_UNLESS_CONSOLE(console);
  ASSERT_TRUE(::SetConsoleMode(console.handle(),
                               console.mode() & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING}));
  ASSERT_TRUE(::SetConsoleTextAttribute(console.handle(), initial));
  ASSERT_TRUE(platform::console::write(Stream::out, "\n"));
  constexpr int each = 60;
  std::thread coloured([] {
    for (int i = 0; i < each; ++i) {
      static_cast<void>(platform::console::write_colored(
          Stream::out, platform::console::ColorMethod::console_attributes,
          platform::console::Color::red, "r", {}));
    }
  });
  for (int i = 0; i < each; ++i) static_cast<void>(platform::console::write(Stream::out, "."));
  coloured.join();
  // The cells written are the last 2 * each before the cursor, however the buffer scrolled.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(console.handle(), &info));
  const int width = info.dwSize.X;
  const int end = info.dwCursorPosition.Y * width + info.dwCursorPosition.X;
  ASSERT_GE(end, 2 * each);
  const COORD from{static_cast<SHORT>((end - 2 * each) % width),
                   static_cast<SHORT>((end - 2 * each) / width)};
  std::vector<wchar_t> text(2 * each);
  std::vector<WORD> attributes(2 * each);
  DWORD read = 0;
  ASSERT_TRUE(::ReadConsoleOutputCharacterW(console.handle(), text.data(), 2 * each, from, &read));
  ASSERT_EQ(read, DWORD{2 * each});
  ASSERT_TRUE(
      ::ReadConsoleOutputAttribute(console.handle(), attributes.data(), 2 * each, from, &read));
  ASSERT_EQ(read, DWORD{2 * each});
  int reds = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(attributes[i], text[i] == L'r' ? kept | FOREGROUND_RED : initial);
    reds += text[i] == L'r';
  }
  EXPECT_EQ(reds, each);
  EXPECT_EQ(console.attributes(), initial);
  static_cast<void>(platform::console::write(Stream::out, "\n"));
}

TEST(ConsoleWrite, ACharacterSplitAcrossWritesShowsWhole) {
  ConsoleAsStandardOutput console;
  SKIP_UNLESS_CONSOLE(console);
  ASSERT_TRUE(platform::console::write(Stream::out, "\n"));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(console.handle(), &info));
  // As a check writes with capture off, byte by byte or in pieces of any size; the last
  // character is never finished, so it shows as U+FFFD once the next text comes.
  constexpr std::string_view pieces[] = {"\xC3",
                                         "\xBC",
                                         "\xE2",
                                         "\x9C",
                                         "\x93",
                                         "a\xE2\x9C",
                                         "\x93"
                                         "b",
                                         "\xC3",
                                         "c",
                                         "\xE2\x9C",
                                         "d"};
  for (std::string_view piece : pieces) {
    ASSERT_TRUE(platform::console::write(Stream::out, piece)) << testing::PrintToString(piece);
  }
  constexpr std::wstring_view expected = L"\u00FC\u2713a\u2713b\uFFFDc\uFFFDd";
  wchar_t shown[expected.size()] = {};
  DWORD read = 0;
  ASSERT_TRUE(::ReadConsoleOutputCharacterW(console.handle(), shown, expected.size(),
                                            info.dwCursorPosition, &read));
  EXPECT_TRUE(std::wstring_view(shown, read) == expected)
      << testing::PrintToString(platform::windows::to_utf8(std::wstring_view(shown, read)));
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

// The pipes behind an MSYS or Cygwin terminal are terminals by their name; another pipe is
// not, though its name holds the same words. Each name holds this process's number, so that
// two runs of these tests at once make pipes of their own.
TEST(ConsoleTerminal, APipeIsATerminalByTheNameOfAnMsysOrCygwinTerminal) {
  struct PipeCase {
    std::wstring_view before;  // the process's number
    std::wstring_view after;
    bool terminal;
  };
  constexpr PipeCase cases[] = {
      {L"msys-1888ae32e00d56aa", L"-pty0-to-master", true},
      {L"cygwin-e022582115c10879", L"-pty3-from-master", true},
      {L"corvane-msys-", L"-pty0", false},
  };
  const HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  for (const PipeCase& c : cases) {
    const std::wstring name = L"\\\\.\\pipe\\" + std::wstring(c.before) +
                              std::to_wstring(::GetCurrentProcessId()) + std::wstring(c.after);
    SCOPED_TRACE(platform::windows::to_utf8(name));
    const HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1,
                                             4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << ::GetLastError();
    const HANDLE client =
        ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << ::GetLastError();
    if (client != INVALID_HANDLE_VALUE) {
      ::SetStdHandle(STD_OUTPUT_HANDLE, client);
      EXPECT_EQ(platform::console::is_terminal(Stream::out), c.terminal);
      ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
      ::CloseHandle(client);
    }
    ::CloseHandle(server);
  }
}

// A process started without one of its standard handles, or with an invalid one.
TEST(ConsoleTerminal, AStreamWithoutAHandleIsNoTerminal) {
  const HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  for (const HANDLE h : {HANDLE{nullptr}, INVALID_HANDLE_VALUE}) {
    ASSERT_TRUE(::SetStdHandle(STD_OUTPUT_HANDLE, h));
    const bool terminal = platform::console::is_terminal(Stream::out);
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
    EXPECT_FALSE(terminal) << h;
  }
}

}  // namespace
