#include "faulty_logger.hpp"

#include <atomic>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>

#include "app/logging.hpp"
#include "logging/names.hpp"
#include "platform/fs.hpp"

namespace faulty_logger {
namespace {

std::atomic<Fault> current{Fault::none};
int* volatile nowhere = nullptr;

std::mutex requests_guard;
std::vector<Request> requests;

void record(Request request) {
  const std::lock_guard lock(requests_guard);
  requests.push_back(std::move(request));
}

std::filesystem::path archive(const std::filesystem::path& dir, std::uint64_t n) {
  return dir / app::logging::archive_name(n).view();
}

}  // namespace

void set(Fault fault) noexcept {
  current = fault;
}

std::vector<Request> take_requests() {
  const std::lock_guard lock(requests_guard);
  return std::exchange(requests, {});
}

}  // namespace faulty_logger

namespace app::logging {

namespace fs = platform::fs;
using faulty_logger::Fault;

std::expected<void, std::error_code> rotate_logs(const std::filesystem::path& dir,
                                                 std::uint64_t max_files) {
  const Fault fault = faulty_logger::current;
  const auto active = dir / active_name;
  if (fault != Fault::rotate_without_shift) {
    std::uint64_t first = max_files > 0 ? max_files - 1 : 0;
    if (fault == Fault::overflow_kept) first = max_files;
    for (std::uint64_t i = first; i >= 1; --i) {
      const auto from = faulty_logger::archive(dir, i);
      if (!fs::exists(from)) continue;
      const auto to = faulty_logger::archive(dir, i + 1);
      if (fs::exists(to)) {
        if (auto r = fs::remove_file(to); !r) return r;
      }
      if (fault == Fault::shift_only_deletes) continue;
      if (auto r = fs::rename_replacing(from, to); !r) return r;
    }
  }
  if (fs::exists(active)) {
    if (fault == Fault::active_discarded) {
      if (auto r = fs::remove_file(active); !r) return r;
    } else if (fault == Fault::archive_emptied) {
      if (auto r = fs::write_file(faulty_logger::archive(dir, 1), ""); !r) return r;
      if (auto r = fs::remove_file(active); !r) return r;
    } else if (fault == Fault::rotate_by_copy) {
      const auto content = fs::read_file(active);
      if (!content) return std::unexpected(content.error());
      if (auto r = fs::write_file(faulty_logger::archive(dir, 1), *content); !r) return r;
    } else if (auto r = fs::rename_replacing(active, faulty_logger::archive(dir, 1)); !r) {
      return r;
    }
  }
  if (fault == Fault::overflow_kept) return {};
  const auto overflow = faulty_logger::archive(dir, max_files + 1);
  if (fs::exists(overflow)) return fs::remove_file(overflow);
  return {};
}

std::expected<std::filesystem::path, std::error_code> write_log_line(
    const std::filesystem::path& dir, const LogConfig& config, std::string_view line) {
  faulty_logger::record({dir, config, std::string(line)});
  const Fault fault = faulty_logger::current;
  if (fault == Fault::crash && line == "trigger rotation") *faulty_logger::nowhere = 1;
  if (fault != Fault::no_directory) {
    if (auto r = fs::create_directories(dir); !r) return std::unexpected(r.error());
  }
  const auto active = dir / active_name;
  if (fault == Fault::nothing_written) return active;
  if (fs::exists(active)) {
    const auto size = fs::file_size(active);
    if (!size) return std::unexpected(size.error());
    const bool due = fault == Fault::rotate_above_threshold ? *size > config.max_bytes
                                                            : *size >= config.max_bytes;
    if (due) {
      if (auto r = rotate_logs(dir, config.max_files); !r) return std::unexpected(r.error());
    }
  }
  const bool mirrored = config.mirror_to_console;
  const bool kept = fault == Fault::existing_file_kept && fs::exists(active);
  if (!(mirrored && fault == Fault::mirror_creates_nothing) && !kept) {
    std::string text = std::string(line) + "\n";
    if (fault == Fault::empty_file || (mirrored && fault == Fault::mirror_writes_nothing) ||
        (!mirrored && fault == Fault::plain_writes_nothing)) {
      text.clear();
    }
    if (fault == Fault::truncate_on_open) {
      if (auto r = fs::write_file(active, text); !r) return std::unexpected(r.error());
    } else {
      auto file = fs::open_append(active);
      if (!file) return std::unexpected(file.error());
      if (auto r = file->write_all(text); !r) return std::unexpected(r.error());
      if (auto r = file->close(); !r) return std::unexpected(r.error());
    }
  }
  if (mirrored) std::cout << line << '\n' << std::flush;
  return active;
}

}  // namespace app::logging
