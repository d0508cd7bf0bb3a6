#include "zip/recorded_mode.hpp"

#include <sys/stat.h>

#include "zip/folder_name.hpp"

namespace vdk::zip {
namespace {

constexpr std::uint8_t HOST_MS_DOS = 0;
constexpr std::uint8_t HOST_UNIX = 3;
constexpr std::uint32_t DOS_READ_ONLY = 0x01;
constexpr std::uint32_t DOS_FOLDER = 0x10;

}  // namespace

std::optional<mode_t> recorded_mode(const EntryInfo& info) {
    if (info.external_attributes == 0) return std::nullopt;
    switch (info.version_made_by >> 8) {
        case HOST_UNIX:
            return static_cast<mode_t>(info.external_attributes >> 16);
        case HOST_MS_DOS: {
            mode_t mode = (info.external_attributes & DOS_FOLDER) ? (S_IFDIR | 0775) : (S_IFREG | 0664);
            if (info.external_attributes & DOS_READ_ONLY) mode &= ~0222;
            return mode;
        }
        default:
            return std::nullopt;
    }
}

bool is_folder_entry(const EntryInfo& info) {
    if (is_zip_folder_name(info.name)) return true;
    // An entry with data is written as a file whatever it records, so no
    // byte of the archive is dropped.
    if (info.uncompressed_size != 0) return false;
    const auto mode = recorded_mode(info);
    return mode && S_ISDIR(*mode);
}

}  // namespace vdk::zip
