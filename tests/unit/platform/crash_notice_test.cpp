#include "crash_notice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using platform::crash::crash_notice;
using platform::crash::NoticeLine;
using platform::crash::time_notice;

// What the last resort writes, for each way it is reached: a second crash of one check, a crash
// outside every check (with or without one that crashed before it), and the time running out.
TEST(CrashNotice, NamesTheCheckAndTheCauseOfEachLastResort) {
  EXPECT_EQ(crash_notice("SIGSEGV", "invalid memory reference", "rotation", "other").text(),
            "\nerror: check 'rotation' crashed again (SIGSEGV: invalid memory reference); the "
            "run ends here\n");
  EXPECT_EQ(crash_notice("SIGABRT", "abort", nullptr, "rotation").text(),
            "\nerror: the program crashed outside any check (SIGABRT: abort) after check "
            "'rotation' crashed; the run ends here\n");
  EXPECT_EQ(crash_notice("SIGILL", "illegal instruction", nullptr, nullptr).text(),
            "\nerror: the program crashed outside any check (SIGILL: illegal instruction); the "
            "run ends here\n");
  EXPECT_EQ(time_notice(2000, "null_write").text(),
            "\nerror: the run could not finish its report within 2000 ms after check "
            "'null_write' crashed; the run ends here\n");
  EXPECT_EQ(time_notice(0, nullptr).text(),
            "\nerror: the run could not finish its report within 0 ms; the run ends here\n");
}

TEST(CrashNotice, WritesNumbersWholeAndKeepsWhatFitsOfALongText) {
  NoticeLine line;
  line.add_number(18446744073709551615ULL);
  EXPECT_EQ(line.text(), "18446744073709551615");
  const std::string long_name(600, 'n');
  const NoticeLine notice = crash_notice("SIGSEGV", "x", long_name.c_str(), nullptr);
  EXPECT_EQ(notice.text().size(), 512U);
  EXPECT_EQ(notice.text(), "\nerror: check '" + long_name.substr(0, 512 - 15));
}

}  // namespace
