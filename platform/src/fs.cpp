// File services written once, over the steps of os.hpp.
#include "platform/fs.hpp"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fault_hook.hpp"
#include "io_loops.hpp"
#include "os.hpp"
#include "platform/error.hpp"

namespace platform::os {
namespace {

// Creates `p` after whichever of its ancestors are missing.
Status make_missing(const std::filesystem::path& p) {
  for (bool parent_made = false;; parent_made = true) {
    const Status made = make_directory(p);
    if (made) return {};
    // Another thread or process may have created it between our look and our call.
    if (already_exists(made.error())) {
      const auto kind = look_up(p);
      if (kind && *kind == Kind::directory) return {};
      return made;
    }
    const std::filesystem::path parent = p.parent_path();
    if (!parent_missing(made.error()) || parent_made || parent.empty() || parent == p ||
        parent == p.root_path()) {
      return made;
    }
    if (auto up = make_missing(parent); !up) return up;
  }
}

}  // namespace

Status make_directories(const std::filesystem::path& p) {
  const auto kind = look_up(p);
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case Kind::directory:
      return {};
    case Kind::missing:
      return make_missing(p);
    case Kind::directory_link:
    case Kind::other:
      break;
  }
  // Something else has the name; let the system state its own error for it.
  return make_directory(p);
}

}  // namespace platform::os

namespace platform::fs {
namespace {

Status write_whole(os::Handle h, std::string_view bytes) {
  return detail::write_all(bytes, [h](std::string_view rest) { return os::write_some(h, rest); });
}

// How many directories of a tree a removal keeps open at most. Below that depth it sets the
// shallowest open ones aside and takes them up again on its way back, so that no depth of tree
// runs out of descriptors.
constexpr std::size_t max_open_directories = 64;

// One directory on the way down, and its name in its parent, which removes it once it is empty.
struct Level {
  os::DirectoryPtr dir;
  std::filesystem::path::string_type name;
};

// The way down a tree, kept on a stack of its own rather than the call stack, so that no depth
// of tree can overflow a thread's stack. Levels below `first_open` are set aside.
class Descent {
 public:
  explicit Descent(os::DirectoryPtr top) { levels_.push_back({std::move(top), {}}); }

  [[nodiscard]] bool done() const noexcept { return levels_.empty(); }
  [[nodiscard]] os::Directory& deepest() noexcept { return *levels_.back().dir; }

  // Goes down into `child`, the directory `name` of the deepest level.
  Status enter(os::DirectoryPtr child, const std::filesystem::path::value_type* name) {
    levels_.push_back({std::move(child), name});
    if (levels_.size() - first_open_ <= max_open_directories) return {};
    return os::set_aside(*levels_[first_open_++].dir);
  }

  // Leaves the deepest level, which is empty, and removes it from its parent, taken up again
  // first when it was set aside.
  Status leave() {
    if (levels_.size() == 1) {
      levels_.pop_back();
      return {};
    }
    Level& parent = levels_[levels_.size() - 2];
    if (first_open_ == levels_.size() - 1) {
      if (auto taken = os::take_up(*parent.dir, deepest()); !taken) return taken;
      --first_open_;
    }
    const auto name = std::move(levels_.back().name);
    levels_.pop_back();
    return os::remove_child(*parent.dir, os::Entry{name.c_str(), os::Kind::directory});
  }

 private:
  std::vector<Level> levels_;
  std::size_t first_open_ = 0;
};

// Empties the directory `top`. A link met here is removed as the entry it is: only real
// directories are opened, and each through its parent, so that no link leads the walk out of
// the tree.
Status remove_contents(os::DirectoryPtr top) {
  Descent descent(std::move(top));
  while (!descent.done()) {
    os::Directory& dir = descent.deepest();
    const auto entry = os::next_entry(dir);
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) {
      if (auto left = descent.leave(); !left) return left;
      continue;
    }
    // Removed by someone else after the listing named it.
    if ((*entry)->kind == os::Kind::missing) continue;
    if ((*entry)->kind == os::Kind::directory) {
      auto child = os::open_child(dir, **entry);
      if (!child) return std::unexpected(child.error());
      if (auto entered = descent.enter(std::move(*child), (*entry)->name); !entered) {
        return entered;
      }
      continue;
    }
    if (auto removed = os::remove_child(dir, **entry); !removed) return removed;
  }
  return {};
}

// Creates the missing ancestors of `p` (the temporary directory itself may be missing) as
// create_directories makes them. `missing` is the error of the first try at `p`, which found
// its parent missing.
Status make_ancestors(const std::filesystem::path& p, std::error_code missing) {
  std::filesystem::path ancestors = p.parent_path();
  // "a/b/" names b, whose parent is a.
  if (!p.has_filename()) ancestors = ancestors.parent_path();
  if (ancestors.empty() || ancestors == p) return std::unexpected(missing);
  return os::make_directories(ancestors);
}

}  // namespace

bool exists(NativePath p) noexcept {
  PLATFORM_FS_FAULT_ABSENT(p);
  return os::query_succeeds(p);
}

std::expected<std::uint64_t, std::error_code> file_size(NativePath p) noexcept {
  PLATFORM_FS_FAULT(file_size, p);
  return os::size_of(p);
}

Status create_directories(const std::filesystem::path& p) {
  PLATFORM_FS_FAULT(create_directories, p);
  return os::make_directories(p);
}

Status rename_replacing(NativePath from, NativePath to) {
  PLATFORM_FS_FAULT(rename_replacing, from, to);
  return os::rename(from, to);
}

RenameHold::RenameHold(RenameHold&& other) noexcept : handle_(other.handle_) {
  other.handle_ = os::no_handle;
}

RenameHold::~RenameHold() {
  if (handle_ != os::no_handle) static_cast<void>(os::close(handle_));
}

std::expected<RenameHold, std::error_code> hold_for_rename(NativePath p) {
  const auto h = os::open_for_rename(p);
  if (!h) return std::unexpected(h.error());
  return RenameHold(*h);
}

Status rename_replacing(NativePath from, NativePath to, RenameHold& hold) {
  PLATFORM_FS_FAULT(rename_replacing, from, to);
  return os::rename_held(hold.handle_, from, to);
}

Status remove_file(NativePath p) {
  PLATFORM_FS_FAULT(remove_file, p);
  return os::delete_file(p);
}

Status remove_tree(const std::filesystem::path& p) {
  PLATFORM_FS_FAULT(remove_tree, p);
  const auto kind = os::look_at(p);
  if (!kind) return std::unexpected(kind.error());
  if (*kind == os::Kind::missing) return {};
  if (*kind == os::Kind::directory) {
    auto dir = os::open_directory(p);
    if (!dir) return std::unexpected(dir.error());
    if (auto emptied = remove_contents(std::move(*dir)); !emptied) return emptied;
  }
  return os::remove(p, *kind);
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = os::no_handle;
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != os::no_handle) static_cast<void>(os::close(handle_));
    handle_ = other.handle_;
    other.handle_ = os::no_handle;
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (handle_ != os::no_handle) static_cast<void>(os::close(handle_));
}

Status AppendFile::write_all(std::string_view bytes) {
  PLATFORM_FS_FAULT_BYTES(write_all, bytes);
  return write_whole(handle_, bytes);
}

Status AppendFile::close() {
  PLATFORM_FS_FAULT(close, std::filesystem::path());
  const os::Handle h = handle_;
  handle_ = os::no_handle;
  return os::close(h);
}

std::expected<AppendFile, std::error_code> open_append(const std::filesystem::path& p,
                                                       Existing existing) {
  PLATFORM_FS_FAULT(open_append, p);
  const auto h = os::open_for_appending(p, existing == Existing::emptied);
  if (!h) return std::unexpected(h.error());
  return AppendFile(*h);
}

Status write_file(const std::filesystem::path& p, std::string_view bytes) {
  PLATFORM_FS_FAULT(write_file, p);
  const auto h = os::open_for_replacing(p);
  if (!h) return std::unexpected(h.error());
  os::OwnedHandle file(*h);
  const Status written = write_whole(file.get(), bytes);
  Status closed = os::close(file.release());
  PLATFORM_FS_FAULT_STATUS(close, p, closed);
  // The first failure is the one to report.
  if (!closed && written) return closed;
  return written;
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& p) {
  PLATFORM_FS_FAULT(read_file, p);
  const auto h = os::open_for_reading(p);
  if (!h) return std::unexpected(h.error());
  const os::OwnedHandle file(*h);
  return detail::read_all(
      [h = file.get()](std::span<char> buffer) { return os::read_some(h, buffer); });
}

std::expected<std::filesystem::path, std::error_code> temp_dir() {
  PLATFORM_FS_FAULT(temp_dir, std::filesystem::path());
  return os::user_temp_dir();
}

bool temp_dir_is_shared() noexcept {
  return os::temp_dir_is_shared();
}

Status ensure_private_directory(const std::filesystem::path& p) {
  PLATFORM_FS_FAULT(ensure_private_directory, p);
  Status made = os::make_private_directory(p);
  if (!made && os::parent_missing(made.error())) {
    if (auto up = make_ancestors(p, made.error()); !up) return up;
    made = os::make_private_directory(p);
  }
  // Whatever already has the name must prove to be ours.
  if (!made && !os::already_exists(made.error())) return made;
  return os::claim_private_directory(p);
}

std::expected<Hold, std::error_code> hold_until_exit(const std::filesystem::path& dir,
                                                     std::chrono::milliseconds patience) {
  PLATFORM_FS_FAULT(hold_until_exit, dir);
  return os::hold_until_exit(dir, patience);
}

std::filesystem::path from_utf8(std::string_view text) {
  return os::path_from_utf8(text);
}

std::string to_utf8(const std::filesystem::path& p) {
  return os::utf8_of(p);
}

}  // namespace platform::fs
