// The write and read loops driven by fake steps, which can do what no real call here can be
// made to do on demand: take part of a buffer, be interrupted, or take nothing.

#include "io_loops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/error.hpp"
#include "platform/thread.hpp"
#include "thread_sync.hpp"

namespace {

// One answer of a fake step: a count, or the error it fails with.
struct Reply {
  std::size_t count;
  std::error_code error;
};

Reply took(std::size_t n) {
  return {n, {}};
}

Reply failed(std::error_code ec) {
  return {0, ec};
}

// What a fake step answers once its script is used up, so that a loop that keeps calling ends
// and shows it.
const std::error_code past_the_end = std::make_error_code(std::errc::function_not_supported);

const std::error_code generic_interrupted = std::make_error_code(std::errc::interrupted);
#ifdef _WIN32
const std::error_code system_denied(5, std::system_category());  // ERROR_ACCESS_DENIED
#else
const std::error_code system_denied(EACCES, std::system_category());
#endif

struct WriteCase {
  std::string_view name;
  std::vector<Reply> replies;
  std::vector<std::string_view> offered;  // what each call was given
  std::error_code error;                  // none: the loop succeeds
};

const std::vector<WriteCase>& write_cases() {
  static const std::vector<WriteCase> cases = {
      {"one call takes everything", {took(6)}, {"abcdef"}, {}},
      {"short writes continue with the rest",
       {took(2), took(3), took(1)},
       {"abcdef", "cdef", "f"},
       {}},
      {"an interrupted write is made again",
       {took(4), failed(generic_interrupted), took(2)},
       {"abcdef", "ef", "ef"},
       {}},
#ifndef _WIN32
      {"the system's EINTR is made again",
       {failed({EINTR, std::system_category()}), took(6)},
       {"abcdef", "abcdef"},
       {}},
#else
      // mingw-w64's runtime maps these to std::errc::interrupted; they are final all the same.
      {"ERROR_CANCELLED is final",
       {failed({1223, std::system_category()})},
       {"abcdef"},
       {1223, std::system_category()}},
      {"ERROR_INVALID_AT_INTERRUPT_TIME is final",
       {failed({104, std::system_category()})},
       {"abcdef"},
       {104, std::system_category()}},
#endif
      {"a write that takes nothing fails",
       {took(2), took(0)},
       {"abcdef", "cdef"},
       platform::write_zero_error()},
      {"an error is returned as it is",
       {took(1), failed(system_denied)},
       {"abcdef", "bcdef"},
       system_denied},
  };
  return cases;
}

TEST(WriteAll, FollowsEveryAnswerOfTheStep) {
  constexpr std::string_view data = "abcdef";
  for (const WriteCase& c : write_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> offered;
    std::string written;
    const auto result = platform::detail::write_all(
        data, [&](std::string_view rest) -> std::expected<std::size_t, std::error_code> {
          offered.emplace_back(rest);
          if (offered.size() > c.replies.size()) return std::unexpected(past_the_end);
          const Reply& reply = c.replies[offered.size() - 1];
          if (reply.error) return std::unexpected(reply.error);
          written.append(rest.substr(0, reply.count));
          return reply.count;
        });
    EXPECT_EQ(offered, std::vector<std::string>(c.offered.begin(), c.offered.end()));
    if (!c.error) {
      EXPECT_TRUE(result) << platform::describe(result.error());
      EXPECT_EQ(written, data);
    } else {
      ASSERT_FALSE(result);
      // Category and value alike: a translated error would be another code.
      EXPECT_EQ(result.error(), c.error)
          << result.error().category().name() << " " << result.error().value();
    }
  }
}

TEST(WriteAll, NothingToWriteMakesNoCall) {
  int calls = 0;
  const auto result = platform::detail::write_all(std::wstring_view(), [&](std::wstring_view) {
    ++calls;
    return std::expected<std::size_t, std::error_code>(0);
  });
  EXPECT_TRUE(result);
  EXPECT_EQ(calls, 0);
}

TEST(WriteAll, WideUnitsAreCountedAsUnits) {
  const std::wstring_view data = L"\u00FCber \U0001F600";
  std::wstring written;
  const auto result = platform::detail::write_all(data, [&](std::wstring_view rest) {
    const std::size_t n = rest.size() > 3 ? 3 : rest.size();
    written.append(rest.substr(0, n));
    return std::expected<std::size_t, std::error_code>(n);
  });
  EXPECT_TRUE(result);
  EXPECT_TRUE(written == data);
}

// A read step's answer: bytes it gives, or its error; an empty text is the end of the file.
struct ReadReply {
  std::string_view bytes;
  std::error_code error;
};

struct ReadCase {
  std::string_view name;
  std::vector<ReadReply> replies;
  std::string_view content;  // what the loop returns when it succeeds
  std::error_code error;
};

const std::vector<ReadCase>& read_cases() {
  static const std::vector<ReadCase> cases = {
      {"an empty file", {{"", {}}}, "", {}},
      {"pieces until the end", {{"ab", {}}, {"cde", {}}, {"", {}}}, "abcde", {}},
      {"an interrupted read is made again",
       {{"ab", {}}, {"", generic_interrupted}, {"c", {}}, {"", {}}},
       "abc",
       {}},
      {"an error is returned as it is", {{"ab", {}}, {"", system_denied}}, "", system_denied},
  };
  return cases;
}

TEST(ReadAll, KeepsEveryPieceInOrder) {
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.name);
    std::size_t calls = 0;
    const auto result = platform::detail::read_all(
        [&](std::span<char> buffer) -> std::expected<std::size_t, std::error_code> {
          if (calls == c.replies.size()) return std::unexpected(past_the_end);
          const ReadReply& reply = c.replies[calls++];
          if (reply.error) return std::unexpected(reply.error);
          if (reply.bytes.size() > buffer.size()) return std::unexpected(past_the_end);
          // Whatever the buffer held before, only the count given may count.
          std::memset(buffer.data(), '#', buffer.size());
          std::memcpy(buffer.data(), reply.bytes.data(), reply.bytes.size());
          return reply.bytes.size();
        });
    EXPECT_EQ(calls, c.replies.size());
    if (!c.error) {
      ASSERT_TRUE(result) << platform::describe(result.error());
      EXPECT_EQ(*result, c.content);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(ReadAll, NeedsNoRoomOnTheStackForWhatItReads) {
  // On the smallest stack a thread can have, which a chunk buffer of the loop's own would
  // overflow: a worker's stack is as small as the user sets it.
  const std::string content(40000, 'r');
  std::expected<std::string, std::error_code> result;
  const test_support::Signal done;
  const auto spawned = platform::thread::spawn_detached(1, "small stack", [&, done] {
    std::size_t given = 0;
    result = platform::detail::read_all(
        [&](std::span<char> buffer) -> std::expected<std::size_t, std::error_code> {
          const std::size_t n = std::min(buffer.size(), content.size() - given);
          std::memcpy(buffer.data(), content.data() + given, n);
          given += n;
          return n;
        });
    done.notify();
  });
  ASSERT_TRUE(spawned) << platform::describe(spawned.error());
  done.wait();
  ASSERT_TRUE(result) << platform::describe(result.error());
  EXPECT_TRUE(*result == content);
}

}  // namespace
