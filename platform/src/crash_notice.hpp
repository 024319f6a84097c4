#pragma once
// The last resort's notice after a crash, for both systems. It is built in place: the thread
// that died may hold the allocator or the standard streams.

#include <cstddef>
#include <string_view>

namespace platform::crash {

/// One line of text in a buffer of its own; what does not fit is left out.
class NoticeLine {
 public:
  void add(std::string_view text) noexcept {
    for (const char c : text) {
      if (used_ < sizeof(buffer_)) buffer_[used_++] = c;
    }
  }
  void add_number(unsigned long long value) noexcept {
    char digits[24];
    std::size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) add(std::string_view(&digits[--n], 1));
  }
  [[nodiscard]] std::string_view text() const noexcept { return {buffer_, used_}; }

 private:
  char buffer_[512];
  std::size_t used_ = 0;
};

namespace notice_detail {
inline void name_the_crashed_check(NoticeLine& line, const char* crashed) noexcept {
  if (crashed == nullptr) return;
  line.add(" after check '");
  line.add(crashed);
  line.add("' crashed");
}
}  // namespace notice_detail

/// The notice of a crash that no guard can settle: check `again` crashed a second time or,
/// where it is null, the program crashed outside any check, after check `crashed` (null: none).
[[nodiscard]] inline NoticeLine crash_notice(std::string_view cause, std::string_view meaning,
                                             const char* again, const char* crashed) noexcept {
  NoticeLine line;
  line.add("\nerror: ");
  if (again != nullptr) {
    line.add("check '");
    line.add(again);
    line.add("' crashed again (");
  } else {
    line.add("the program crashed outside any check (");
  }
  line.add(cause);
  line.add(": ");
  line.add(meaning);
  line.add(")");
  if (again == nullptr) notice_detail::name_the_crashed_check(line, crashed);
  line.add("; the run ends here\n");
  return line;
}

/// The notice of a run that did not finish its report within `bound_ms` after check `crashed`
/// (null: none) crashed.
[[nodiscard]] inline NoticeLine time_notice(unsigned long long bound_ms,
                                            const char* crashed) noexcept {
  NoticeLine line;
  line.add("\nerror: the run could not finish its report within ");
  line.add_number(bound_ms);
  line.add(" ms");
  notice_detail::name_the_crashed_check(line, crashed);
  line.add("; the run ends here\n");
  return line;
}

}  // namespace platform::crash
