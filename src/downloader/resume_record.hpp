#pragma once
// The small record beside a partial download that lets a later attempt, in
// this run or a later start, ask only for the rest: which file the bytes
// belong to (url and expected digest), how long the whole file is, and the
// server's validator, which the range request carries as If-Range so a
// changed file comes back whole instead of as a mismatched tail.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "downloader/http_client.hpp"

namespace vdk {

struct ResumeRecord {
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;  // of the whole file, as the server announced it
    std::string validator;   // a strong ETag or a Last-Modified date
    bool operator==(const ResumeRecord&) const = default;
};

// The record's place: beside the download, its name plus ".resume".
std::filesystem::path resume_record_path(const std::filesystem::path& download);

// The validator a range request may be conditioned on: a strong ETag, else
// Last-Modified (a weak ETag may not be used in If-Range); empty when the
// head offers neither in a form that can be sent back.
std::string range_validator(const ResponseHead& head);

// Nothing when the record is missing, unreadable, not a small regular file or
// not a valid record.
std::optional<ResumeRecord> load_resume_record(const std::filesystem::path& download);

// Written beside its final place and renamed. Error: the OS cause text.
std::expected<void, std::string> save_resume_record(const std::filesystem::path& download,
                                                    const ResumeRecord& record);

// Best effort: a record left behind only costs a fresh download later.
void remove_resume_record(const std::filesystem::path& download);

}  // namespace vdk
