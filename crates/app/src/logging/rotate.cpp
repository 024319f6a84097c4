#include <cstdint>
#include <limits>

#include "app/logging.hpp"
#include "logging/names.hpp"
#include "platform/fs.hpp"

namespace app::logging {

std::expected<void, std::error_code> rotate_logs(const std::filesystem::path& dir,
                                                 std::uint64_t max_files) {
  namespace fs = platform::fs;
  // The overflow number max_files + 1 cannot be formed, and the shift alone would take
  // 2^64 - 2 steps.
  if (max_files == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(std::make_error_code(std::errc::value_too_large));
  }
  // Two buffers, since a rename names two files at once.
  LogNames source(dir);
  LogNames target(dir);

  // On Windows a program that holds the active file without delete sharing refuses its
  // rename; learnt only at the last step, that would cost an archive for no line written.
  // Held first, the refusal comes before anything moves, and the rename goes through the hold.
  auto active_hold = fs::hold_for_rename(source.active());
  if (!active_hold) return std::unexpected(active_hold.error());

  // Descending, so every target but the first was just vacated (or found absent) by the
  // step before; only the oldest retained archive can be in the way.
  for (std::uint64_t i = max_files > 0 ? max_files - 1 : 0; i >= 1; --i) {
    const fs::NativePath from = source.archive(i);
    if (!fs::exists(from)) continue;
    const fs::NativePath to = target.archive(i + 1);
    if (fs::exists(to)) {
      if (auto removed = fs::remove_file(to); !removed) return removed;
    }
    if (auto moved = fs::rename_replacing(from, to); !moved) return moved;
  }

  const fs::NativePath active = source.active();
  if (fs::exists(active)) {
    if (auto moved = fs::rename_replacing(active, target.archive(1), *active_hold); !moved) {
      return moved;
    }
  }

  const fs::NativePath overflow = target.archive(max_files + 1);
  if (fs::exists(overflow)) {
    if (auto removed = fs::remove_file(overflow); !removed) return removed;
  }
  return {};
}

}  // namespace app::logging
