// The conversions are pure, so the Linux build tests them too (with UTF-16 units held in its
// wider wchar_t).
#include "wide.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace {

std::wstring units(std::initializer_list<unsigned> list) {
  std::wstring out;
  for (unsigned u : list) out.push_back(static_cast<wchar_t>(u));
  return out;
}

struct ToUtf8Case {
  std::wstring wide;
  std::string_view utf8;
};

TEST(WideToUtf8, KeepsEveryUnit) {
  const ToUtf8Case cases[] = {
      {units({}), ""},
      {units({'a', 'b'}), "ab"},
      {units({0x7F, 0x80}), "\x7F\xC2\x80"},
      {units({0x7FF, 0x800}), "\xDF\xBF\xE0\xA0\x80"},
      {units({0xFFFD, 0xFFFF}), "\xEF\xBF\xBD\xEF\xBF\xBF"},
      {units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
      {units({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
      // Unpaired surrogates keep their value in the three-byte form, which is not UTF-8.
      {units({0xD800, 'a'}), "\xED\xA0\x80\x61"},
      {units({'a', 0xDC00}), "\x61\xED\xB0\x80"},
      {units({0xD83D}), "\xED\xA0\xBD"},
      {units({0xDE00, 0xD83D}), "\xED\xB8\x80\xED\xA0\xBD"},
      {units({0xD800, 0xD800, 0xDC00}), "\xED\xA0\x80\xF0\x90\x80\x80"},
  };
  for (const ToUtf8Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(platform::windows::to_utf8(c.wide), c.utf8);
  }
}

struct ToWideCase {
  std::string_view utf8;
  std::wstring wide;
};

TEST(Utf8ToWide, ReplacesEachInvalidSequence) {
  const ToWideCase cases[] = {
      {"", units({})},
      {"ab", units({'a', 'b'})},
      {"\xC3\xA9\xE2\x82\xAC", units({0xE9, 0x20AC})},
      {"\xEF\xBF\xBF", units({0xFFFF})},
      {"\xF0\x90\x80\x80", units({0xD800, 0xDC00})},
      {"\xF0\x9F\x98\x80", units({0xD83D, 0xDE00})},
      {"\xF4\x8F\xBF\xBF", units({0xDBFF, 0xDFFF})},
      {"\x80", units({0xFFFD})},
      {"\xFF\x61", units({0xFFFD, 'a'})},
      // Cut short: the bytes read so far are one sequence.
      {"\xE2\x82", units({0xFFFD})},
      {"\xE2\x82\x61", units({0xFFFD, 'a'})},
      {"\xF0\x9F\x98", units({0xFFFD})},
      // Overlong forms, surrogates and values past U+10FFFF fail at their second byte.
      {"\xC0\xAF", units({0xFFFD, 0xFFFD})},
      {"\xE0\x80\xAF", units({0xFFFD, 0xFFFD, 0xFFFD})},
      {"\xED\xA0\x80", units({0xFFFD, 0xFFFD, 0xFFFD})},
      {"\xF4\x90\x80\x80", units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
      {"\xF5\x80", units({0xFFFD, 0xFFFD})},
  };
  for (const ToWideCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.utf8)));
    EXPECT_EQ(platform::windows::to_wide(c.utf8), c.wide);
  }
}

struct PrefixCase {
  const char* what;
  std::wstring text;
  std::size_t most;
  std::size_t length;
};

// A console write of a long text goes in pieces, each of which must show on its own.
TEST(WholePairsPrefix, NeverEndsBetweenTheHalvesOfAPair) {
  const PrefixCase cases[] = {
      {"shorter than the most", units({'a', 'b'}), 5, 2},
      {"cut", units({'a', 'b', 'c'}), 2, 2},
      {"a pair that would be cut waits", units({'a', 0xD83D, 0xDE00}), 2, 1},
      {"a pair that fits", units({'a', 0xD83D, 0xDE00, 'b'}), 3, 3},
      {"a pair after the cut", units({'a', 'b', 0xD83D, 0xDE00}), 2, 2},
      {"a pair that ends the text", units({'a', 0xD83D, 0xDE00}), 3, 3},
      {"a high surrogate that ends the text", units({'a', 0xD83D}), 2, 2},
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::windows::whole_pairs_prefix(c.text, c.most), c.length);
  }
}

// The names made from a volume's serial, a file's id and its bytes: a fixed count of digits,
// leading zeros kept, the lowest digits of a larger value.
TEST(AppendHex, WritesTheLowestDigitsMostSignificantFirst) {
  const struct {
    std::uint64_t value;
    int digits;
    std::wstring_view text;
  } cases[] = {
      {0x5a1c2e, 16, L"00000000005a1c2e"},
      {0xFEDCBA9876543210, 16, L"fedcba9876543210"},
      {0xDEADBEEF, 8, L"deadbeef"},
      {0x0A, 2, L"0a"},
      {0x123, 2, L"23"},
      {0, 1, L"0"},
  };
  for (const auto& c : cases) {
    std::wstring text = L"name_";
    platform::windows::append_hex(text, c.value, c.digits);
    EXPECT_EQ(text, L"name_" + std::wstring(c.text)) << c.value << " in " << c.digits;
  }
}

}  // namespace
