#include "tools/vdk-release/archive_check.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <zlib.h>

#include <memory>

#include "common/archive_format.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "config/constants.hpp"
#include "installer/entry_name.hpp"
#include "installer/zip_index.hpp"
#include "version_check/manifest.hpp"

namespace vdk::release {

namespace fs = std::filesystem;

namespace {

// The launcher starts the application as this file of the "app" destination.
constexpr std::string_view APP_DESTINATION = "app";

constexpr std::size_t BUFFER_SIZE = 1 << 17;

std::expected<std::set<fs::path>, std::string> read_zip(const fs::path& file) {
    auto index = index_zip_archive(file);
    if (!index) return std::unexpected("Cannot read ZIP: " + index.error());
    std::set<fs::path> files;
    for (const ZipIndexEntry& entry : index->entries) {
        const fs::path cleaned = clean_zip_entry_name(entry.name);
        if (!is_zip_folder_name(entry.name) && !cleaned.empty()) files.insert(cleaned);
    }
    return files;
}

struct ReaderDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

std::string libarchive_error(archive* reader) {
    if (const char* text = archive_error_string(reader)) return to_valid_utf8(text);
    if (int number = archive_errno(reader); number != 0) return os_error_text(number);
    return "unknown error";
}

bool failed(int status) { return status != ARCHIVE_OK && status != ARCHIVE_WARN; }

// The tar stream through libarchive, configured as the installer's reader.
std::expected<std::set<fs::path>, std::string> read_tar_entries(int fd) {
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    if (!reader) return std::unexpected("Cannot read tar.gz: out of memory");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_fd(reader.get(), fd, BUFFER_SIZE) != ARCHIVE_OK) {
        return std::unexpected("Cannot read tar.gz: " + libarchive_error(reader.get()));
    }
    std::set<fs::path> files;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (failed(status)) return std::unexpected("Cannot read tar.gz: " + libarchive_error(reader.get()));
        const char* raw_name = archive_entry_pathname(entry);
        const std::string name = raw_name != nullptr ? to_valid_utf8(raw_name) : std::string();
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (read == ARCHIVE_EOF) break;
            if (failed(read)) {
                return std::unexpected("Cannot read tar.gz entry " + name + ": " + libarchive_error(reader.get()));
            }
        }
        const auto cleaned = raw_name != nullptr ? clean_tar_entry_name(raw_name) : std::nullopt;
        if (cleaned && archive_entry_filetype(entry) != AE_IFDIR) files.insert(*cleaned);
    }
    return files;
}

struct GzDeleter {
    void operator()(gzFile_s* file) const { gzclose(file); }
};

// The compressed stream to its end through zlib, which verifies each gzip
// member's CRC-32 and length (libarchive's reader does not). Bytes after the
// last member are ignored, as the installer ignores them.
std::expected<void, std::string> read_gzip_stream(const fs::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected("Cannot read tar.gz: " + os_error_text(errno));
    std::unique_ptr<gzFile_s, GzDeleter> stream(gzdopen(fd.get(), "rb"));
    if (!stream) return std::unexpected("Cannot read tar.gz: out of memory");
    fd.release();  // closed by gzclose from now on
    std::vector<char> buffer(BUFFER_SIZE);
    for (;;) {
        const int got = gzread(stream.get(), buffer.data(), static_cast<unsigned>(buffer.size()));
        if (got == 0) return {};
        if (got < 0) {
            int code = Z_OK;
            const char* raw = gzerror(stream.get(), &code);
            std::string text = raw != nullptr ? raw : "unknown error";
            // zlib names the stream first ("<fd:4>: "), which says nothing here.
            if (text.starts_with("<fd:")) {
                if (const std::size_t colon = text.find(">: "); colon != std::string::npos) text.erase(0, colon + 3);
            }
            return std::unexpected("Cannot read tar.gz: gzip stream: " + text);
        }
    }
}

std::expected<std::set<fs::path>, std::string> read_tar_gz(const fs::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected("Cannot read tar.gz: " + os_error_text(errno));
    auto files = read_tar_entries(fd.get());
    if (!files) return files;
    if (auto whole = read_gzip_stream(file); !whole) return std::unexpected(whole.error());
    return files;
}

bool is_app_destination(const std::string& destination) {
    fs::path normal = fs::path(destination).lexically_normal();
    if (normal.filename().empty()) normal = normal.parent_path();
    return normal == APP_DESTINATION;
}

std::string component_url(const ComponentArgument& component) {
    return component.url.value_or(component.file.filename().string());
}

std::string missing_executable_warning(const ComponentArgument& component) {
    return "component \"" + component.id + "\" (destination " + component.destination + ") has no " +
           std::string(PRODUCT_FILE_NAME) + " at its root: the launcher will not find the application to start";
}

}  // namespace

std::expected<std::set<fs::path>, std::string> read_whole_archive(const fs::path& file, ArchiveFormat format) {
    return format == ArchiveFormat::Zip ? read_zip(file) : read_tar_gz(file);
}

std::expected<std::vector<std::string>, std::string> check_component_archives(const ReleaseRequest& request) {
    std::vector<std::string> warnings;
    for (const auto& component : request.components) {
        const bool app = is_app_destination(component.destination);
        // Read as the launcher will read it: the kind its manifest decoder gives.
        const auto kind = component_kind(component.type, component_url(component));
        if (!kind) return std::unexpected("component \"" + component.id + "\": " + kind.error());
        const auto format = archive_format_of(*kind);
        if (!format) {
            if (app) warnings.push_back(missing_executable_warning(component));
            continue;
        }
        auto files = read_whole_archive(component.file, *format);
        if (!files) {
            return std::unexpected("component \"" + component.id + "\": " + display(component.file) + ": " +
                                   files.error());
        }
        if (app && !files->contains(fs::path(PRODUCT_FILE_NAME))) {
            warnings.push_back(missing_executable_warning(component));
        }
    }
    return warnings;
}

}  // namespace vdk::release
