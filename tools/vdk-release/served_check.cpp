/*
 * Downloads a published release over HTTP and collects a line for each thing found wrong.
 * verify_served_release loads the public keys, then drives ServedCheck::run as a coroutine on its
 * own io_context until it ends. run() needs a readable version.json first, since that names the
 * files to fetch; signatures, expiry, the launcher's manifest and the named files follow one after
 * another. Bodies pass through CheckSink, which counts and hashes them, and findings gather in
 * problems_. A bad key is returned as an error, while an exception inside the coroutine is thrown
 * on to the caller.
 */
#include "tools/vdk-release/served_check.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "common/read_file.hpp"
#include "common/rfc3339.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "downloader/http_client.hpp"
#include "downloader/status_text.hpp"
#include "tools/vdk-release/release_files.hpp"
#include "version_check/manifest_fetch.hpp"
#include "version_check/release_key.hpp"
#include "version_check/release_trust.hpp"

namespace vdk::release {

namespace {

// 64 * 1024 is 65,536 bytes, for one key file.
constexpr std::size_t KEY_FILE_LIMIT = 64 * 1024;

// The result of one request. The digest and byte count cover what CheckSink accepted, whether or
// not the body was kept.
struct Fetched {
    TransferResult transfer;
    std::string body;  // kept only for documents
    std::string sha256;
    std::uint64_t bytes = 0;

    bool ok() const { return transfer.outcome == TransferResult::Outcome::Complete && transfer.head; }
    // Needs a head to be present: call it after ok(), or after fetch_problem has returned empty.
    const ResponseHead& head() const { return *transfer.head; }
};

// Digests the body as it comes; keeps it when it is a document.
class CheckSink final : public ResponseSink {
public:
    explicit CheckSink(bool keep) : keep_(keep) {}
    // Takes any 2xx, so a range answered with a full 200 still comes through and ranges() can tell
    // the two apart by status.
    bool on_head(const ResponseHead& head) override { return head.status >= 200 && head.status <= 299; }
    bool on_body(std::span<const char> bytes) override {
        // Compares with the room left instead of adding sizes, so nothing can overflow; body_
        // never grows past the limit, so the subtraction cannot wrap. Payloads are not kept and
        // have no limit here.
        if (keep_ && bytes.size() > MANIFEST_BODY_LIMIT - body_.size()) return false;
        digest_.update(bytes.data(), bytes.size());
        bytes_ += bytes.size();
        if (keep_) body_.append(bytes.data(), bytes.size());
        return true;
    }
    // Call once, after the transfer has ended: it moves the body out and closes the digest.
    Fetched finish(TransferResult transfer) {
        return Fetched{std::move(transfer), std::move(body_), digest_.finish_hex(), bytes_};
    }

private:
    bool keep_;
    Sha256 digest_;
    std::string body_;
    std::uint64_t bytes_ = 0;
};

// url and options come by value so the coroutine owns them, and the sink lives in its frame, where
// it stays valid while the transfer is suspended. `client` must outlive the call.
asio::awaitable<Fetched> fetch(HttpClient& client, std::string url, RequestOptions options, bool keep) {
    CheckSink sink(keep);
    TransferResult transfer = co_await client.get(std::move(url), sink, std::move(options));
    co_return sink.finish(std::move(transfer));
}

// Why a fetch brought no usable answer; empty when it did.
std::string fetch_problem(const Fetched& fetched) {
    using Outcome = TransferResult::Outcome;
    switch (fetched.transfer.outcome) {
        case Outcome::NoResponse: return "no answer: " + fetched.transfer.error;
        case Outcome::BodyBroken: return "the body broke off: " + fetched.transfer.error;
        case Outcome::Stopped:
            // Status 0 stands in when no head came.
            return "HTTP " + status_display(fetched.transfer.head ? fetched.transfer.head->status : 0);
        case Outcome::Complete: break;
    }
    // CheckSink lets other 2xx answers through, but a whole file is due as 200. ranges() expects
    // 206 and so does not use this function.
    if (fetched.head().status != 200) return "HTTP " + status_display(fetched.head().status) + " where 200 was due";
    return {};
}

// Whether the body is the file the manifest binds; empty when it is.
std::string content_problem(const Fetched& fetched, const NamedFile& file) {
    // Checked from the plainest sign to the finest: announced length, bytes received, then digest.
    // The header is optional, so a server that leaves it out is still caught by the count. For a
    // file of 1000 bytes, a Content-Length of 900 is reported at once and the later tests are not
    // reached.
    const auto& length = fetched.head().content_length;
    if (length && *length != file.size) {
        return "Content-Length " + std::to_string(*length) + ", the manifest says " + std::to_string(file.size);
    }
    if (fetched.bytes != file.size) {
        return std::to_string(fetched.bytes) + " bytes came, the manifest says " + std::to_string(file.size);
    }
    // Reached only when the size fits, so this finds files with the right length and other bytes.
    if (fetched.sha256 != file.sha256) return "its SHA-256 is " + fetched.sha256 + ", the manifest says " + file.sha256;
    return {};
}

std::string lower_case(std::string text) {
    // The cast matters: tolower is undefined for negative values, which a plain char above 127 can
    // have.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The result points into the caller's text and is valid only as long as that is.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The longest time the directives let a cache keep the file; nothing when
// they set none.
std::optional<long> longest_age(const std::vector<std::string>& directives) {
    // Both names count and the larger value wins, because shared caches follow s-maxage:
    // "max-age=60, s-maxage=600" gives 600.
    std::optional<long> longest;
    for (const std::string& directive : directives) {
        for (std::string_view name : {"max-age=", "s-maxage="}) {
            if (!directive.starts_with(name)) continue;
            long seconds = 0;
            const std::string_view digits = std::string_view(directive).substr(name.size());
            std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
            longest = std::max(longest.value_or(0), seconds);
        }
    }
    return longest;
}

// Directive names do not depend on case, so the header is lowered before it is split: "Public,
// Max-Age=60" gives "public" and "max-age=60".
std::vector<std::string> directives_of(const std::string& cache_control) {
    std::vector<std::string> directives;
    const std::string lower = lower_case(cache_control);
    std::size_t start = 0;
    // The last piece ends at size(), which sets start to size() + 1 and ends the loop. A trailing
    // comma gives one empty directive, which matches nothing.
    while (start <= lower.size()) {
        const std::size_t comma = std::min(lower.find(',', start), lower.size());
        directives.emplace_back(trimmed(std::string_view(lower).substr(start, comma - start)));
        start = comma + 1;
    }
    return directives;
}

}  // namespace

// The order of the tests decides. "no-cache" or "no-store" settles it whatever else is set, so
// "no-cache, max-age=600" passes; "immutable" comes before the age, so "max-age=60, immutable" is
// still reported.
std::string fresh_caching_problem(const std::string& cache_control) {
    const std::string advice = ": it changes under its url and needs \"no-cache\" (or max-age=" +
                               std::to_string(FRESH_MAX_AGE_SECONDS) + " at most)";
    if (cache_control.empty()) return "no Cache-Control, so a cache keeps it as long as it guesses" + advice;
    const auto directives = directives_of(cache_control);
    const auto has = [&](std::string_view name) { return std::ranges::find(directives, name) != directives.end(); };
    if (has("no-cache") || has("no-store")) return {};
    // The header is the server's text and may hold any bytes, so it is made valid UTF-8 before it
    // goes into a message.
    const std::string quoted = "Cache-Control \"" + to_valid_utf8(cache_control) + "\"";
    if (has("immutable")) return quoted + " lets caches keep it for good" + advice;
    const auto age = longest_age(directives);
    if (!age) return quoted + " sets no limit, so a cache keeps it as long as it guesses" + advice;
    // The limit itself is allowed: 300 passes, 301 is reported.
    if (*age > FRESH_MAX_AGE_SECONDS) return quoted + " lets caches keep it for " + std::to_string(*age) + " s" + advice;
    return {};
}

namespace {

// One pass over one served release. It keeps references to the client, options and trust, so they
// must outlive run(); take_problems() is for afterwards and empties the list.
class ServedCheck {
public:
    // Trailing slashes are cut from the base because url_of adds one: "base" and "base//" both
    // give "base/version.json".
    ServedCheck(HttpClient& client, const VerifyOptions& options, const ReleaseTrust& trust)
        : client_(client), options_(options), trust_(trust), base_(options.base_url) {
        while (base_.ends_with('/')) base_.pop_back();
    }

    asio::awaitable<void> run();
    std::vector<std::string> take_problems() { return std::move(problems_); }

private:
    std::string url_of(std::string_view url) const {
        return is_absolute_url(url) ? std::string(url) : base_ + "/" + std::string(url);
    }
    void problem(const std::string& url, const std::string& text) { problems_.push_back(url + ": " + text); }
    // Gives the body, or nothing when the fetch failed. A caching problem is noted but does not
    // hold the body back, so the later checks still run.
    asio::awaitable<std::optional<std::string>> document(std::string_view name, bool required);
    asio::awaitable<void> signature(std::string_view name, const std::string& manifest);
    void expiry(std::string_view name, const std::string& manifest);
    asio::awaitable<void> content(const NamedFile& file);
    asio::awaitable<void> ranges(const NamedFile& file, const ResponseHead& whole);

    HttpClient& client_;
    const VerifyOptions& options_;
    const ReleaseTrust& trust_;
    std::string base_;
    std::vector<std::string> problems_;
};

// A manifest or signature: served (when `required`), not cached for long.
asio::awaitable<std::optional<std::string>> ServedCheck::document(std::string_view name, bool required) {
    const std::string url = url_of(name);
    // Locals, not temporaries, go into the awaited calls: GCC 12 mishandles
    // a temporary's lifetime across a co_await.
    RequestOptions options;
    Fetched fetched = co_await fetch(client_, url, options, true);
    if (const std::string failed = fetch_problem(fetched); !failed.empty()) {
        // An optional document may be absent, and only a 404 says so. A 500 or a broken connection
        // is reported even when the document is not required.
        const bool absent = fetched.transfer.head && fetched.transfer.head->status == 404;
        if (required || !absent) problem(url, failed);
        co_return std::nullopt;
    }
    if (const std::string caching = fresh_caching_problem(fetched.head().cache_control); !caching.empty()) {
        problem(url, caching);
    }
    co_return std::move(fetched.body);
}

asio::awaitable<void> ServedCheck::signature(std::string_view name, const std::string& manifest) {
    const std::string sig_name = std::string(name) + ".sig";
    // Without keys a signature file is optional and nothing is verified, but one that is served
    // has still had its caching checked by document().
    auto served = co_await document(sig_name, trust_.enabled());
    if (!served || !trust_.enabled()) co_return;
    // Takes the body just as it was served, since a signature covers exact bytes and re-written
    // JSON would not match.
    if (auto verified = trust_.check_signature(manifest, *served); !verified) {
        problem(url_of(sig_name), "does not verify " + std::string(name) + " with the given keys: " + verified.error());
    }
}

void ServedCheck::expiry(std::string_view name, const std::string& manifest) {
    // Parsed again without exceptions because only "expires" is wanted. A manifest without it, or
    // one that is not an object, has no expiry to judge and adds no line here.
    const auto json = nlohmann::json::parse(manifest, nullptr, false);
    if (!json.is_object() || !json.contains("expires") || !json["expires"].is_string()) return;
    const std::string text = json["expires"].get<std::string>();
    const auto expires = parse_rfc3339(text);
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (!expires) {
        problem(url_of(name), "\"expires\" is no RFC 3339 time: every launcher refuses it");
    } else if (*expires <= now) {
        // An expiry equal to the present second already counts as expired.
        problem(url_of(name), "expired at " + text + ": sign the folder again (vdk-release sign --expires-in DAYS)");
    } else if (*expires - now < options_.expiry_margin) {
        // The cast rounds down, so 90 minutes left reads as "in 1 h". With the default margin of
        // 24 * 7 = 168 hours, a manifest with 167 and a half hours left is reported as 167, and
        // one with exactly 168 is not.
        const auto hours = std::chrono::duration_cast<std::chrono::hours>(*expires - now).count();
        problem(url_of(name), "expires at " + text + ", in " + std::to_string(hours) +
                                  " h: sign the folder again (vdk-release sign --expires-in DAYS)");
    }
}

asio::awaitable<void> ServedCheck::content(const NamedFile& file) {
    const std::string url = url_of(file.url);
    RequestOptions options;
    // Payloads can be large, so a slow but sound download should not fail on the limit for a whole
    // request.
    options.whole_request_limit = false;
    // The last argument is false: the body is hashed as it comes and not held in memory.
    Fetched fetched = co_await fetch(client_, url, options, false);
    if (const std::string failed = fetch_problem(fetched); !failed.empty()) {
        problem(url, failed);
        co_return;
    }
    const ResponseHead& head = fetched.head();
    if (const std::string wrong = content_problem(fetched, file); !wrong.empty()) {
        // A file other than the manifest's: its ranges would say nothing more.
        problem(url, wrong);
        co_return;
    }
    // One validator is enough, as ranges() sends whichever there is.
    if (head.etag.empty() && head.last_modified.empty()) {
        problem(url, "no ETag or Last-Modified: a resumed download cannot send If-Range, so it starts again");
    }
    // A url that names its content never gets other bytes, so long caching is right for it and
    // only plain urls are tested.
    if (!file.content_named) {
        if (const std::string caching = fresh_caching_problem(head.cache_control); !caching.empty()) {
            problem(url, caching);
        }
    }
    // For a file of one byte the middle range would be the whole file and prove nothing.
    if (file.ranges && file.size > 1) co_await ranges(file, head);
}

// A launcher asks a ZIP with an index and a delta for byte ranges (and any
// download it resumes): one range in the file's middle must come as 206.
asio::awaitable<void> ServedCheck::ranges(const NamedFile& file, const ResponseHead& whole) {
    const std::string url = url_of(file.url);
    // A file of 1000 bytes is asked for bytes=500-500 and must answer with one byte and a
    // Content-Range of 500-500/1000. For 2 bytes the middle is 1, still inside the file.
    const std::uint64_t middle = file.size / 2;
    RequestOptions options;
    options.range = ByteRange::span(middle, middle);
    // The ETag goes first as the more exact validator; the date is used only without one. Both
    // come from the full download just made, so an unchanged file must match.
    options.if_range = whole.etag.empty() ? whole.last_modified : whole.etag;
    Fetched fetched = co_await fetch(client_, url, options, false);
    // The status alone is not enough: the byte count and Content-Range must also show that the
    // server sent the range asked for, out of a file of the right size.
    const bool partial = fetched.ok() && fetched.head().status == 206 && fetched.bytes == 1 &&
                         fetched.head().content_range == ContentRange{middle, middle, file.size};
    if (partial) co_return;
    const std::string answer = fetched.transfer.head ? "HTTP " + status_display(fetched.transfer.head->status)
                                                     : "no answer";
    // options was copied into fetch, not moved, so its range is still there for the message.
    problem(url, "a range request (bytes=" + options.range->text() + ") was answered " + answer +
                     ", not 206 with that range: launchers need ranges for its index, deltas and resumes");
}

asio::awaitable<void> ServedCheck::run() {
    auto release_text = co_await document(VERSION_MANIFEST_NAME, true);
    // document() has already noted why, and without this manifest there are no files to check.
    if (!release_text) co_return;
    auto release = parse_version_manifest(*release_text);
    if (!release) {
        problem(url_of(VERSION_MANIFEST_NAME), "the launcher cannot read it: " + release.error());
        co_return;
    }
    co_await signature(VERSION_MANIFEST_NAME, *release_text);
    expiry(VERSION_MANIFEST_NAME, *release_text);
    // Stays empty when no launcher manifest is served or it cannot be read; named_files then works
    // from the release alone.
    std::optional<LauncherVersionManifest> launcher;
    if (auto launcher_text = co_await document(LAUNCHER_MANIFEST_NAME, false)) {
        auto parsed = parse_launcher_manifest(*launcher_text);
        // Unlike version.json, an unreadable launcher manifest does not end the run: its signature
        // and expiry are still checked, and so are the release's files.
        if (!parsed) problem(url_of(LAUNCHER_MANIFEST_NAME), "the launcher cannot read it: " + parsed.error());
        if (parsed) launcher = std::move(*parsed);
        co_await signature(LAUNCHER_MANIFEST_NAME, *launcher_text);
        expiry(LAUNCHER_MANIFEST_NAME, *launcher_text);
    }
    // Kept in a local so that the references passed to content() stay valid across its
    // suspensions.
    const std::vector<NamedFile> files = named_files(*release, launcher);
    for (const NamedFile& file : files) co_await content(file);
}

std::expected<ReleaseTrust, std::string> load_trust(const std::vector<std::filesystem::path>& key_files) {
    std::vector<std::string> pems;
    for (const auto& file : key_files) {
        auto pem = read_small_file(file, KEY_FILE_LIMIT);
        if (!pem) return std::unexpected("Cannot read " + display(file) + ": " + pem.error());
        // The parsed key is dropped; it is read here so that an error can name the file it came
        // from.
        if (auto key = ReleaseKey::from_pem(*pem); !key) {
            return std::unexpected(display(file) + " is no usable public key: " + key.error());
        }
        pems.push_back(std::move(*pem));
    }
    // Built only after the loop: the views point into pems, and growing that vector would move the
    // strings they refer to.
    const std::vector<std::string_view> views(pems.begin(), pems.end());
    return ReleaseTrust::from_pems(views);
}

}  // namespace

// An empty list means no problem was found. The locals are declared so that what ServedCheck
// refers to is destroyed after it.
std::expected<std::vector<std::string>, std::string> verify_served_release(const VerifyOptions& options) {
    auto trust = load_trust(options.key_files);
    if (!trust) return std::unexpected(trust.error());
    asio::thread_pool pool(1);
    HttpSettings settings;
    // As a launcher with release keys trusts the system's store too.
    settings.system_roots = trust->enabled();
    HttpClient client(pool, settings);
    ServedCheck check(client, options, *trust);
    asio::io_context io;
    std::exception_ptr failure;
    // This only queues the coroutine; it runs inside io.run() on this thread. The handler keeps
    // its exception, which would otherwise be lost.
    asio::co_spawn(io, check.run(), [&](std::exception_ptr error) { failure = error; });
    io.run();
    // Waits for the client's pool to finish before an exception may unwind the locals its work
    // could still use.
    pool.join();
    if (failure) std::rethrow_exception(failure);
    return check.take_problems();
}

}  // namespace vdk::release
