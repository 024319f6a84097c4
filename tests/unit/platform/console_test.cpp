#include "platform/console.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/error.hpp"
#include "platform/process.hpp"
#include "replaced_stream.hpp"
#include "rules/pty_pipe.hpp"
#include "rules/utf8_tail.hpp"

#ifndef _WIN32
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
  ASSERT_TRUE(platform::process::prepare_surroundings());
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

struct TailCase {
  std::string_view text;
  std::size_t tail;
};

TEST(ConsoleWrite, TheUnfinishedCharacterAtTheEndOfAPiece) {
  constexpr TailCase cases[] = {
      {"", 0},
      {"ascii", 0},
      {"\xC3", 1},
      {"a\xC3", 1},
      {"\xC3\xBC", 0},
      {"\xE2", 1},
      {"\xE2\x9C", 2},
      {"\xE2\x9C\x93", 0},
      {"\xF0", 1},
      {"\xF0\x9F", 2},
      {"\xF0\x9F\x98", 3},
      {"\xF0\x9F\x98\x80", 0},
      {"\xF4\x8F\xBF", 3},
      {"\xC2", 1},  // the lowest lead byte
      {"\xF4", 1},  // and the highest
      // Bytes that no continuation can make a character of: shown as U+FFFD at once.
      {"\x80", 0},
      {"\x9C\x93", 0},
      {"\x9F\x98\x80", 0},
      {"\xC0", 0},
      {"\xC1", 0},
      {"\xF5", 0},
      {"\xFF", 0},
      {"\xE0\x80", 0},      // E0 takes A0 to BF next
      {"\xED\xA0", 0},      // a surrogate's form
      {"\xF0\x80", 0},      // F0 takes 90 to BF next
      {"\xF4\x90", 0},      // above U+10FFFF
      {"\xC3\xBC\xE2", 1},  // a whole character, then the start of one
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(platform::detail::unfinished_utf8_tail(c.text), c.tail);
  }
}

TEST(ConsoleWrite, APieceThatStartsInsideACharacterLooksAtNoByteBeforeIt) {
  // The lead byte stands just before each piece, as when a caller writes part of its text.
  constexpr std::string_view whole = "\xE2\x9C\x93";
  EXPECT_EQ(platform::detail::unfinished_utf8_tail(whole.substr(1)), 0u);
  EXPECT_EQ(platform::detail::unfinished_utf8_tail(whole.substr(2)), 0u);
}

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
