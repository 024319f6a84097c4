#pragma once
// Owners of what the POSIX calls hand out for the caller to give back: descriptors and
// directory listings.

#include <dirent.h>
#include <unistd.h>

#include "owned.hpp"

namespace platform::posix {

struct DescriptorKind {
  using Value = int;
  static constexpr int none = -1;
  static bool holds(int fd) noexcept { return fd >= 0; }
  // Not retried on EINTR: Linux has released the descriptor by then.
  static void give_back(int fd) noexcept { static_cast<void>(::close(fd)); }
};
/// An open file descriptor, closed once; a negative one (a failed open's) is none.
using Descriptor = detail::Owned<DescriptorKind>;

struct ListingKind {
  using Value = DIR*;
  static constexpr DIR* none = nullptr;
  static bool holds(DIR* listing) noexcept { return listing != nullptr; }
  static void give_back(DIR* listing) noexcept { static_cast<void>(::closedir(listing)); }
};
/// A directory listing from opendir or fdopendir, closed once with its descriptor.
using Listing = detail::Owned<ListingKind>;

}  // namespace platform::posix
