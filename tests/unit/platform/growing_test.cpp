// The loop of the Windows calls that answer a buffer too small with the size they need, over
// a faked call whose answer may grow between two calls, as an environment variable can.
#include "growing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct GrowCase {
  const char* what;
  std::vector<std::size_t> lengths;  // of the text at each call; the last one stays
  std::size_t fails_at;              // the call that fails (0 = none), counted from 1
  std::size_t first;                 // the buffer's size at the first call
  std::vector<DWORD> sizes;          // what each call is given
  DWORD answer;
};

TEST(FillGrowing, AsksAgainAtEachSizeNeededUntilTheAnswerFits) {
  const GrowCase cases[] = {
      {"fits at once", {5}, 0, 8, {8}, 5},
      {"one unit", {1}, 0, 8, {8}, 1},
      {"fits with its terminator", {7}, 0, 8, {8}, 7},
      {"one unit too long", {8}, 0, 8, {8, 9}, 8},
      {"much longer", {300}, 0, 8, {8, 301}, 300},
      {"grows after it was measured", {20, 30, 30}, 0, 8, {8, 21, 31}, 30},
      {"shrinks after it was measured", {20, 3}, 0, 8, {8, 21}, 3},
      {"fails at once", {5}, 1, 8, {8}, 0},
      {"fails on the second call", {20}, 2, 8, {8, 21}, 0},
  };
  for (const GrowCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<DWORD> sizes;
    std::wstring value;
    std::wstring text(c.first, L'\0');
    const DWORD answer = platform::windows::fill_growing(text, [&](wchar_t* buffer, DWORD size) {
      sizes.push_back(size);
      const std::size_t call = sizes.size();
      if (call == c.fails_at) {
        ::SetLastError(ERROR_INVALID_NAME);
        return DWORD{0};
      }
      const std::size_t length = c.lengths[std::min(call, c.lengths.size()) - 1];
      value.assign(length, L'\0');
      for (std::size_t i = 0; i < length; ++i)
        value[i] = static_cast<wchar_t>(L'a' + (i + call) % 26);
      if (length >= size) return static_cast<DWORD>(length + 1);
      std::memcpy(buffer, value.c_str(), (length + 1) * sizeof(wchar_t));
      return static_cast<DWORD>(length);
    });
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(answer, c.answer);
    if (c.answer != 0) {
      EXPECT_TRUE(text == value) << "the text is the last call's, cut to its length";
    } else {
      EXPECT_EQ(::GetLastError(), DWORD{ERROR_INVALID_NAME}) << "the failed call's error stands";
    }
  }
}

}  // namespace
