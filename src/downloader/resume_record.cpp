#include "downloader/resume_record.hpp"

#include <fcntl.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/atomic_file.hpp"
#include "common/read_file.hpp"
#include "common/strict_json.hpp"

namespace vdk {

namespace fs = std::filesystem;

namespace {

// A record is a few hundred bytes; anything larger is not one.
constexpr std::size_t RECORD_LIMIT = 64 * 1024;

// Sent back as a header value: printable ASCII only, so neither a server nor
// a damaged record can smuggle a line break into the request.
bool sendable(const std::string& value) {
    return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::optional<ResumeRecord> decode(const StrictJson& doc) {
    auto fields = JsonRecord::of(doc, doc.root(), "resume record");
    if (!fields) return std::nullopt;
    auto url = fields->required_string("url");
    auto sha256 = fields->required_string("sha256");
    auto size = fields->required_u64("size");
    auto validator = fields->required_string("validator");
    if (!url || !sha256 || !size || !validator || !sendable(*validator)) return std::nullopt;
    return ResumeRecord{*url, *sha256, *size, *validator};
}

}  // namespace

fs::path resume_record_path(const fs::path& download) {
    fs::path record = download;
    record += ".resume";
    return record;
}

std::string range_validator(const ResponseHead& head) {
    if (sendable(head.etag) && !head.etag.starts_with("W/")) return head.etag;
    if (sendable(head.last_modified)) return head.last_modified;
    return {};
}

std::optional<ResumeRecord> load_resume_record(const fs::path& download) {
    // Never follows a link planted in its place.
    auto text = read_regular_file(resume_record_path(download), RECORD_LIMIT, O_NOFOLLOW);
    if (!text) return std::nullopt;
    auto doc = StrictJson::parse(*text);
    if (!doc) return std::nullopt;
    return decode(*doc);
}

std::expected<void, std::string> save_resume_record(const fs::path& download, const ResumeRecord& record) {
    std::string text;
    try {
        nlohmann::ordered_json root;
        root["url"] = record.url;
        root["sha256"] = record.sha256;
        root["size"] = record.size;
        root["validator"] = record.validator;
        text = root.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string("Serialize error: ") + e.what());
    }
    return write_file_atomically(resume_record_path(download), text);
}

void remove_resume_record(const fs::path& download) {
    std::error_code ignored;
    fs::remove(resume_record_path(download), ignored);
}

}  // namespace vdk
