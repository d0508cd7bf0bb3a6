/*
 * Tells the archive format from the path's ending alone, without opening the file; a path that is
 * not valid UTF-8 or ends otherwise yields none.
 */
#include "installer/archive_format.hpp"

#include <string>

#include "common/text.hpp"

namespace vdk {

std::optional<ArchiveFormat> archive_format_of(const std::filesystem::path& archive) {
    std::string text = archive.native();
    if (!is_valid_utf8(text)) return std::nullopt;
    // Only ASCII letters matter for the endings compared here.
    for (char& c : text) {
        // Folds case in place, so "JRE.TGZ" matches ".tgz" below.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (text.ends_with(".zip")) return ArchiveFormat::Zip;
    if (text.ends_with(".tar.gz") || text.ends_with(".tgz")) return ArchiveFormat::TarGz;
    return std::nullopt;
}

}  // namespace vdk
