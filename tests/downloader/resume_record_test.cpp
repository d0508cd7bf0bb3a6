/*
 * Checks the small record kept beside a partial download so that it can be resumed later: which
 * validator is chosen from a response head, that a saved record reads back equal, and that
 * unsuitable content or file kinds count as no record. Files are created in a temporary folder
 * under the download's name plus ".resume", and the load function is given the name without that
 * suffix.
 */
#include "downloader/resume_record.hpp"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;

ResponseHead head_with(std::string etag, std::string last_modified) {
    ResponseHead head;
    head.status = 200;
    head.etag = std::move(etag);
    head.last_modified = std::move(last_modified);
    return head;
}

// A weak ETag, marked W/, does not promise identical bytes, so it cannot vouch for joining two
// parts; the date is used instead, or nothing if there is none. An ETag with a tab inside is
// refused as well.
TEST(ResumeRecord, TheValidatorIsAStrongETagElseLastModified) {
    const std::string date = "Tue, 15 Dec 2026 10:00:00 GMT";
    const struct {
        const char* name;
        ResponseHead head;
        std::string validator;
    } cases[] = {
        {"strong etag", head_with("\"5-abc\"", date), "\"5-abc\""},
        {"weak etag", head_with("W/\"5-abc\"", date), date},
        {"no etag", head_with("", date), date},
        {"neither", head_with("", ""), ""},
        {"weak etag alone", head_with("W/\"x\"", ""), ""},
        {"control character", head_with("\"a\tb\"", ""), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(range_validator(c.head), c.validator);
    }
}

TEST(ResumeRecord, IsWrittenBesideTheDownloadAndReadBack) {
    test::TempDir dir;
    // The digest has 64 characters, the length of a SHA-256 in hex.
    const ResumeRecord record{"http://127.0.0.1:1/jre.tar.gz", std::string(64, 'a'), 123456789, "\"v1\""};

    ASSERT_TRUE(save_resume_record(dir / "jre.tar.gz", record));

    EXPECT_TRUE(fs::is_regular_file(dir / "jre.tar.gz.resume"));
    EXPECT_EQ(load_resume_record(dir / "jre.tar.gz"), record);
    remove_resume_record(dir / "jre.tar.gz");
    EXPECT_FALSE(fs::exists(dir / "jre.tar.gz.resume"));
}

TEST(ResumeRecord, AnythingButAValidSmallRecordIsNoRecord) {
    test::TempDir dir;
    const std::string good = R"({"url": "u", "sha256": "d", "size": 10, "validator": "\"v\""})";
    // Each text departs from the good record in one way. The last is still valid JSON, as trailing
    // spaces are allowed, so its size of over 70000 bytes is the only ground for refusal.
    const struct {
        const char* name;
        std::string content;
    } texts[] = {
        {"not json", "{\"url\": "},
        {"missing size", R"({"url": "u", "sha256": "d", "validator": "\"v\""})"},
        {"negative size", R"({"url": "u", "sha256": "d", "size": -1, "validator": "\"v\""})"},
        {"repeated key", R"({"url": "u", "url": "w", "sha256": "d", "size": 10, "validator": "\"v\""})"},
        {"line break in the validator", R"({"url": "u", "sha256": "d", "size": 10, "validator": "a\r\nX: y"})"},
        {"too large", good + std::string(70000, ' ')},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.name);
        test::write_file(dir / "file.resume", t.content);
        EXPECT_FALSE(load_resume_record(dir / "file"));
    }
    // Shows that the refusals above come from the changes and not from the shared base text.
    test::write_file(dir / "file.resume", good);
    EXPECT_TRUE(load_resume_record(dir / "file")) << "the good record itself reads";

    // The path must be free, since mkfifo fails on an existing name.
    fs::remove(dir / "file.resume");
    ASSERT_EQ(::mkfifo((dir / "file.resume").c_str(), 0600), 0);
    // A plain blocking open would wait here for a writer and hang the test.
    EXPECT_FALSE(load_resume_record(dir / "file")) << "a FIFO is read without waiting for a writer";
    fs::remove(dir / "file.resume");
    // The target receives the good record on the next line, so the link itself is the only reason
    // left to refuse it.
    fs::create_symlink(dir / "elsewhere.json", dir / "file.resume");
    test::write_file(dir / "elsewhere.json", good);
    EXPECT_FALSE(load_resume_record(dir / "file")) << "a link is not followed";
}

}  // namespace
}  // namespace vdk
