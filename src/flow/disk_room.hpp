#pragma once
// A component is downloaded whole only when the install root's file system
// has room for it: a release that cannot fit is refused before a byte of it
// is fetched, instead of filling the disk and failing at the end.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "incremental/zip_index.hpp"
#include "version_check/manifest.hpp"

namespace vdk {

// Room for the download at `download` (less what an earlier attempt left of
// it there) and, for an archive, for everything it unpacks to: by the index
// of a ZIP (`index` is the outcome of fetching it, nothing when it has none;
// one that could not be had is logged at WARN and left out), else by the
// manifest's "unpackedSize" when it gives one.
// Error: "Not enough disk space: <N> MB needed, <M> MB free".
// Free space that cannot be learned is no refusal.
std::expected<void, std::string> check_disk_room(const ComponentUpdate& component,
                                                 const std::filesystem::path& download,
                                                 const std::expected<ZipIndex, std::string>* index);

// Room for a whole download of `size` bytes at `download` alone (less what
// an earlier attempt left of it there), as the launcher's own download needs.
// A size of 0 (the manifest gives none) and free
// space that cannot be learned are no refusal.
std::expected<void, std::string> check_download_room(std::uint64_t size, const std::filesystem::path& download);

// Room for `needed` more bytes on the install root's file system; free
// space that cannot be learned is no refusal.
std::expected<void, std::string> check_room(std::uint64_t needed);

// The refusal's judgement alone. Megabytes are 10^6 bytes, shown with one
// decimal, the need rounded up and the free space down.
std::expected<void, std::string> enough_room(std::uint64_t needed, std::uint64_t free_bytes);

// The bytes an unprivileged user may still write on the file system of
// `path`, or of its nearest existing ancestor (a first start has no install
// root yet); nothing when even that cannot be asked.
std::optional<std::uint64_t> free_bytes_at(const std::filesystem::path& path);

}  // namespace vdk
