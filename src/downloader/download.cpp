#include "downloader/download.hpp"

#include <memory>
#include <optional>
#include <system_error>

#include "common/blocking.hpp"
#include "common/text.hpp"
#include "downloader/digesting_file.hpp"
#include "downloader/status_text.hpp"

namespace vdk {

namespace fs = std::filesystem;

namespace {

// Opens the destination only once the final status is known to be a success.
class FileSink final : public ResponseSink {
public:
    FileSink(fs::path destination, ProgressCallback& progress)
        : destination_(std::move(destination)), progress_(progress) {}

    bool on_head(const ResponseHead& head) override {
        refused_status_ = head.status;
        if (head.status < 200 || head.status > 299) return false;
        refused_status_.reset();
        total_ = head.content_length.value_or(0);
        auto file = DigestingFile::create(destination_);
        if (!file) {
            error_ = "Cannot create file " + display(destination_) + ": " + file.error();
            return false;
        }
        file_ = std::move(*file);
        return true;
    }

    bool on_body(std::span<const char> bytes) override {
        auto appended = file_->append(bytes);
        if (!appended) {
            error_ = "Write error: " + appended.error();
            return false;
        }
        received_ += bytes.size();
        if (progress_) progress_(received_, total_);
        return true;
    }

    // Why the sink stopped the transfer.
    std::string stop_reason() const {
        if (refused_status_) return "Download returned HTTP " + status_display(*refused_status_);
        return error_;
    }

    DigestingFile* file() { return file_.get(); }

private:
    fs::path destination_;
    ProgressCallback& progress_;
    std::optional<long> refused_status_;
    std::string error_;
    std::uint64_t total_ = 0;
    std::uint64_t received_ = 0;
    std::unique_ptr<DigestingFile> file_;
};

std::expected<void, std::string> create_parent(const fs::path& destination) {
    const fs::path parent = destination.parent_path();
    if (parent.empty()) return {};
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) return std::unexpected("Cannot create directory " + display(parent) + ": " + os_error_text(error));
    return {};
}

// Flush, digest and the comparison with the manifest's text, byte for byte.
std::expected<void, std::string> finish(DigestingFile& file, const fs::path& destination,
                                        const std::string& expected_sha256) {
    auto flushed = file.flush_and_close();
    if (!flushed) return std::unexpected("Flush error: " + flushed.error());
    const std::string actual = file.digest_hex();
    if (actual == expected_sha256) return {};
    std::error_code ignored;
    fs::remove(destination, ignored);
    return std::unexpected("SHA256 mismatch: expected " + expected_sha256 + ", got " + actual);
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> download_file(HttpClient& client, std::string url,
                                                                fs::path destination,
                                                                std::string expected_sha256,
                                                                ProgressCallback progress) {
    asio::thread_pool& pool = client.pool();
    auto make_parent = [&destination] { return create_parent(destination); };
    auto parent = co_await run_blocking(pool, std::move(make_parent));
    if (!parent) co_return parent;

    FileSink sink(destination, progress);
    TransferResult transfer = co_await client.get(std::move(url), sink);

    using Outcome = TransferResult::Outcome;
    switch (transfer.outcome) {
        case Outcome::NoResponse:
            co_return std::unexpected("Download request failed: " + transfer.error);
        case Outcome::Stopped:
            co_return std::unexpected(sink.stop_reason());
        case Outcome::BodyBroken: {
            // What arrived stays in the partial file; its own errors add nothing.
            auto keep_partial = [&sink] { (void)sink.file()->flush_and_close(); };
            co_await run_blocking(pool, std::move(keep_partial));
            co_return std::unexpected("Download stream error: " + transfer.error);
        }
        case Outcome::Complete:
            break;
    }
    auto verify = [&] { return finish(*sink.file(), destination, expected_sha256); };
    co_return co_await run_blocking(pool, std::move(verify));
}

}  // namespace vdk
