#pragma once
// The logger's worked examples and edge cases, each with the exact file operations that a
// fault-free call makes (notation in log_notation.hpp). The unit tests check the layouts,
// the fault-injection test the operations and every fault among them, and the system-call
// probe the system calls those operations cost: one table for all three.

#include <cstdint>
#include <string_view>

#include "app/logging.hpp"
#include "log_notation.hpp"

namespace test_support {

/// One rotate_logs call. `missing_levels` directories, the log directory among them, are
/// absent before the call.
struct RotateExample {
  std::uint64_t max_files;
  std::string_view before;
  std::string_view after;
  std::string_view calls;
  int missing_levels = 0;
};

inline constexpr RotateExample rotate_examples[] = {
    // The rotation table.
    {3, "A 1:B 2:C 3:D", "1:A 2:B 3:C", "?2 ?3 -3 2>3 ?1 ?2 1>2 ?A A>1 ?4"},
    {3, "A 1:B 3:D", "1:A 2:B 3:D", "?2 ?1 ?2 1>2 ?A A>1 ?4"},
    {3, "A 2:C 3:D", "1:A 3:C", "?2 ?3 -3 2>3 ?1 ?A A>1 ?4"},
    {3, "1:B", "2:B", "?2 ?1 ?2 1>2 ?A ?4"},
    {2, "A 1:B 2:C 3:E", "1:A 2:B", "?1 ?2 -2 1>2 ?A A>1 ?3 -3"},
    {1, "A 1:B 2:C", "1:A", "?A A>1 ?2 -2"},
    {0, "A 1:B 2:C", "2:C", "?A A>1 ?1 -1"},
    {3, "", "", "?2 ?1 ?A ?4", 2},
    // Its edge cases.
    {0, "1:B", "", "?A ?1 -1"},
    {3, "4:X", "", "?2 ?1 ?A ?4 -4"},
    {10, "A 1:a 2:b 3:c 4:d 5:e 6:f 7:g 8:h 9:i 10:j 11:k",
     "1:A 2:a 3:b 4:c 5:d 6:e 7:f 8:g 9:h 10:i",
     "?9 ?10 -10 9>10 ?8 ?9 8>9 ?7 ?8 7>8 ?6 ?7 6>7 ?5 ?6 5>6 ?4 ?5 4>5 ?3 ?4 3>4 ?2 ?3 2>3 "
     "?1 ?2 1>2 ?A A>1 ?11 -11"},
    {10, "A 9:i 10:j", "1:A 10:i", "?9 ?10 -10 9>10 ?8..1 ?A A>1 ?11"},
    {10, "A 9:i 10:j 11:k", "1:A 10:i", "?9 ?10 -10 9>10 ?8..1 ?A A>1 ?11 -11"},
    {3, "A ~01:X ~old:Y ~2x:Z", "1:A ~01:X ~2x:Z ~old:Y", "?2 ?1 ?A A>1 ?4"},
    {3, "A ~01:X ~old:Y 2:C 3:D", "1:A 3:C ~01:X ~old:Y", "?2 ?3 -3 2>3 ?1 ?A A>1 ?4"},
    // Gaps, files beyond the overflow, and a long run of absent sources.
    {1, "1:B 2:C", "1:B", "?A ?2 -2"},
    {2, "A 2:C", "1:A 2:C", "?1 ?A A>1 ?3"},
    {3, "A 5:X 6:Y", "1:A 5:X 6:Y", "?2 ?1 ?A A>1 ?4"},
    {3, "", "", "?2 ?1 ?A ?4"},
    {100, "A", "1:A", "?99..1 ?A A>1 ?101"},
    {100, "", "", "?99..1 ?A ?101"},
};

/// One write_log_line call; `missing_levels` as for RotateExample.
struct WriteExample {
  std::string_view name;
  app::logging::LogConfig config;
  std::string_view before;
  std::string_view line;
  std::string_view after;
  std::string_view calls;
  int missing_levels = 0;
};

inline constexpr WriteExample write_examples[] = {
    {"first call on a directory that does not exist, several levels deep",
     {3, 1024, false},
     "",
     "x",
     "x\n",
     R"(mkdir ?A open +x +\n close)",
     3},
    {"a second call appends after the first line",
     {3, 1024, false},
     "first\n",
     "second",
     "first\nsecond\n",
     R"(mkdir ?A #A open +second +\n close)"},
    {"size equal to max_bytes rotates",
     {3, 4, false},
     "AAAA",
     "x",
     "x\n 1:AAAA",
     R"(mkdir ?A #A ?2 ?1 ?A A>1 ?4 open +x +\n close)"},
    {"one byte below max_bytes does not",
     {3, 5, false},
     "AAAA",
     "x",
     "AAAAx\n",
     R"(mkdir ?A #A open +x +\n close)"},
    {"below max_bytes a line of any length is appended",
     {3, 5, false},
     "AAAA",
     "longer-than-max",
     "AAAAlonger-than-max\n",
     R"(mkdir ?A #A open +longer-than-max +\n close)"},
    {"max_bytes 0 rotates even an empty file",
     {3, 0, false},
     "corvane.log:",
     "x",
     "x\n 1:",
     R"(mkdir ?A #A ?2 ?1 ?A A>1 ?4 open +x +\n close)"},
    {"max_bytes 0 with archives",
     {3, 0, false},
     "A 1:B",
     "x",
     "x\n 1:A 2:B",
     R"(mkdir ?A #A ?2 ?1 ?2 1>2 ?A A>1 ?4 open +x +\n close)"},
    {"no active file: no rotation whatever the archives",
     {3, 0, false},
     "1:B 2:C 3:D 4:E",
     "x",
     "x\n 1:B 2:C 3:D 4:E",
     R"(mkdir ?A open +x +\n close)"},
    {"max_files 0 keeps no archive",
     {0, 0, false},
     "A 1:B",
     "x",
     "x\n",
     R"(mkdir ?A #A ?A A>1 ?1 -1 open +x +\n close)"},
    {"max_files 1 keeps one archive",
     {1, 1, false},
     "A 1:B 2:C",
     "x",
     "x\n 1:A",
     R"(mkdir ?A #A ?A A>1 ?2 -2 open +x +\n close)"},
    {"empty text writes a lone line feed",
     {3, 1024, false},
     "",
     "",
     "\n",
     R"(mkdir ?A open + +\n close)"},
    {"line feeds inside are kept",
     {3, 1024, false},
     "",
     "a\nb\n",
     "a\nb\n\n",
     R"(mkdir ?A open +a\nb\n +\n close)"},
    {"mirror on: the file is the same",
     {3, 1024, true},
     "",
     "x",
     "x\n",
     R"(mkdir ?A open +x +\n close)"},
    {"mirror on, empty text: a lone line feed on the console too",
     {3, 1024, true},
     "",
     "",
     "\n",
     R"(mkdir ?A open + +\n close)"},
};

}  // namespace test_support
