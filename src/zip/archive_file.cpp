/*
 * Opens one regular file, keeps the size it had at that moment, and serves bounded reads at
 * absolute offsets. Failures come back as text, and no read position is kept between calls.
 */
#include "zip/archive_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/read_all.hpp"
#include "common/text.hpp"

namespace vdk::zip {

std::expected<ArchiveFile, std::string> ArchiveFile::open(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected("Cannot open " + display(path) + ": " + os_error_text(errno));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return std::unexpected("Cannot open " + display(path) + ": " + os_error_text(errno));
    }
    if (!S_ISREG(status.st_mode)) return std::unexpected("Cannot open " + display(path) + ": not a regular file");
    return ArchiveFile(std::move(fd), static_cast<std::uint64_t>(status.st_size));
}

std::expected<void, std::string> ArchiveFile::read_at(std::uint64_t offset, std::span<unsigned char> out) const {
    // Subtracting after the first test cannot wrap, whereas offset + out.size() could. With size_
    // 100 and offset 90, 10 bytes pass and 11 fail.
    if (offset > size_ || out.size() > size_ - offset) return std::unexpected("unexpected end of archive");
    const auto got = read_all_at(fd_.get(), out.data(), out.size(), offset);
    if (!got) return std::unexpected("read error: " + os_error_text(got.error()));
    // The range lay inside size_, so a short read means the file shrank after open().
    if (*got < out.size()) return std::unexpected("unexpected end of archive");
    return {};
}

}  // namespace vdk::zip
