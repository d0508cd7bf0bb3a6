#include "common/archive_format.hpp"

#include <string>

namespace vdk {

std::optional<ArchiveFormat> archive_format_of(const std::filesystem::path& archive) {
    // Decided on the name's bytes: the endings compared here are ASCII, so a
    // folder whose name is not UTF-8 (a home folder, say) changes nothing.
    std::string text = archive.native();
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (text.ends_with(".zip")) return ArchiveFormat::Zip;
    if (text.ends_with(".tar.gz") || text.ends_with(".tgz")) return ArchiveFormat::TarGz;
    return std::nullopt;
}

std::string_view archive_extension(ArchiveFormat format) {
    return format == ArchiveFormat::Zip ? ".zip" : ".tar.gz";
}

}  // namespace vdk
