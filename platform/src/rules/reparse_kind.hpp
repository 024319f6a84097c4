#pragma once
// What a Windows directory entry is to the tree removal, by its attributes and reparse tag.
// Pure, so that both builds can test it.
//
// A reparse point is a link only when its tag says so: a name surrogate (symbolic links, mount
// points or junctions, WSL's symbolic links, global reparse points, container links...) leads
// elsewhere and is removed without being entered, while OneDrive, container and other folders
// with reparse points of their own are directories like any other.

#include <cstdint>

#include "os.hpp"

namespace platform::detail {

inline constexpr std::uint32_t attribute_directory = 0x10;       // FILE_ATTRIBUTE_DIRECTORY
inline constexpr std::uint32_t attribute_reparse_point = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
// The bit of a reparse tag that IsReparseTagNameSurrogate tests.
inline constexpr std::uint32_t tag_name_surrogate = 0x20000000;

/// The kind of an entry whose attributes are `attributes` and whose reparse tag (meaningful
/// only with the reparse-point attribute) is `tag`.
[[nodiscard]] constexpr os::Kind entry_kind(std::uint32_t attributes, std::uint32_t tag) noexcept {
  if ((attributes & attribute_directory) == 0) return os::Kind::other;
  if ((attributes & attribute_reparse_point) != 0 && (tag & tag_name_surrogate) != 0) {
    return os::Kind::directory_link;
  }
  return os::Kind::directory;
}

/// The kind of an entry whose attributes are `attributes`. Only a directory with a reparse
/// point needs its tag, which `tag_of` answers (or the system's error); no other entry asks.
template <typename TagOf>
[[nodiscard]] os::Result<os::Kind> kind_by_attributes(std::uint32_t attributes, TagOf&& tag_of) {
  constexpr std::uint32_t link = attribute_directory | attribute_reparse_point;
  if ((attributes & link) != link) return entry_kind(attributes, 0);
  const auto tag = tag_of();
  if (!tag) return std::unexpected(tag.error());
  return entry_kind(attributes, *tag);
}

}  // namespace platform::detail
