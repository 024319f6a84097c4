#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

struct DecodeCase {
  std::string_view bytes;
  char32_t code_point;
  std::size_t length;
  bool valid;
};

// The boundary of every length, and each way a sequence can be ill-formed: the maximal
// subpart is what one U+FFFD stands for.
TEST(Decode, TakesACharacterOrTheMaximalIllFormedSubpart) {
  constexpr DecodeCase cases[] = {
      {"a", 'a', 1, true},
      {"\x7F", 0x7F, 1, true},
      {"\xC2\x80", 0x80, 2, true},
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},
      {"\xED\x9F\xBF", 0xD7FF, 3, true},
      {"\xEE\x80\x80", 0xE000, 3, true},
      {"\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xF1\x80\x80\x80", 0x40000, 4, true},
      {"\xC3\xA9z", 0xE9, 2, true},
      {"\x80", 0xFFFD, 1, false},
      {"\xC0\xAF", 0xFFFD, 1, false},
      {"\xC1\xBF", 0xFFFD, 1, false},
      {"\xC2\x7F", 0xFFFD, 1, false},
      {"\xC2\xC0", 0xFFFD, 1, false},
      {"\xF5\x80\x80\x80", 0xFFFD, 1, false},
      {"\xFF", 0xFFFD, 1, false},
      {"\xE0\x9F\xBF", 0xFFFD, 1, false},
      {"\xED\xA0\x80", 0xFFFD, 1, false},
      {"\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},
      {"\xC3", 0xFFFD, 1, false},
      {"\xE2\x82", 0xFFFD, 2, false},
      {"\xE2\x82\x61", 0xFFFD, 2, false},
      {"\xE1\x80\x7F", 0xFFFD, 2, false},
      {"\xE1\x80\xC0", 0xFFFD, 2, false},
      {"\xF0\x9F\x98", 0xFFFD, 3, false},
      {"\xF0\x9F\x98\x61", 0xFFFD, 3, false},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    const text::Decoded d = text::decode(c.bytes);
    EXPECT_EQ(d.code_point, c.code_point);
    EXPECT_EQ(d.length, c.length);
    EXPECT_EQ(d.valid, c.valid);
  }
}

struct RepairCase {
  std::string_view bytes;
  std::string_view repaired;
};

TEST(ToValidUtf8, ReplacesEachIllFormedSubpartAndKeepsTheRest) {
  constexpr RepairCase cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\x80z", "a\xEF\xBF\xBDz"},
      {"\xE2\x82z", "\xEF\xBF\xBDz"},
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"ok\xC3", "ok\xEF\xBF\xBD"},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(text::to_valid_utf8(c.bytes), c.repaired);
    EXPECT_EQ(text::is_valid_utf8(c.bytes), c.bytes == c.repaired);
  }
}

// A view that ends inside a longer text is read up to its end only: the lead byte after it is
// no part of it, neither as a character nor as one cut short.
TEST(ToValidUtf8, ReadsAViewUpToItsEndOnly) {
  const std::string whole = "ab\xC3\xA9\xE2\x82\xAC";
  for (const std::size_t size : {0U, 2U, 4U}) {
    const std::string_view part = std::string_view(whole).substr(0, size);
    SCOPED_TRACE(size);
    EXPECT_EQ(text::to_valid_utf8(part), part);
    EXPECT_TRUE(text::is_valid_utf8(part));
  }
  // A view that ends inside a character has it cut short, though the text goes on to end it.
  const std::string_view cut = std::string_view(whole).substr(0, 6);
  EXPECT_EQ(text::to_valid_utf8(cut), "ab\xC3\xA9\xEF\xBF\xBD");
  EXPECT_FALSE(text::is_valid_utf8(cut));
}

// Valid text comes back as itself, not a copy, and leaves the repair alone; other text comes
// back as its repair, held in the string given for it.
TEST(AsValidUtf8, GivesValidTextItselfAndOtherTextItsRepair) {
  constexpr RepairCase cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"a\x80z", "a\xEF\xBF\xBDz"},
      {"ok\xC3", "ok\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    std::string repaired = "untouched";
    const std::string_view got = text::as_valid_utf8(c.bytes, repaired);
    EXPECT_EQ(got, c.repaired);
    if (c.bytes == c.repaired) {
      EXPECT_EQ(got.data(), c.bytes.data());
      EXPECT_EQ(repaired, "untouched");
    } else {
      EXPECT_EQ(got.data(), repaired.data());
    }
  }
}

TEST(Surrogates, AreTheTwoHalvesOfAPairAndNothingAroundThem) {
  const struct {
    char32_t u;
    bool high;
    bool low;
  } cases[] = {
      {0xD7FF, false, false},  {0xD800, true, false}, {0xDBFF, true, false},
      {0xDC00, false, true},   {0xDFFF, false, true}, {0xE000, false, false},
      {0x1D800, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(c.u));
    EXPECT_EQ(text::is_high_surrogate(c.u), c.high);
    EXPECT_EQ(text::is_low_surrogate(c.u), c.low);
  }
}

struct EncodeCase {
  char32_t code_point;
  std::string_view bytes;
};

// Both sides of the boundary of every length, and a surrogate, which keeps its three-byte
// form so that a validating reader can tell it.
TEST(AppendUtf8, EncodesEveryLengthAndKeepsASurrogateDetectable) {
  constexpr EncodeCase cases[] = {
      {U'a', "a"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {U'\u00E9', "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {U'\u20AC', "\xE2\x82\xAC"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {U'\U0001F600', "\xF0\x9F\x98\x80"},
      {U'\U0010FFFF', "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xED\xA0\x80"},
  };
  std::string all;
  std::string expected;
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "U+" << std::hex << static_cast<std::uint32_t>(c.code_point));
    std::string one;
    text::append_utf8(one, c.code_point);
    EXPECT_EQ(one, c.bytes);
    EXPECT_EQ(text::is_valid_utf8(one), c.code_point != 0xD800);
    // Appending keeps what is there.
    text::append_utf8(all, c.code_point);
    expected += c.bytes;
  }
  EXPECT_EQ(all, expected);
}

}  // namespace
