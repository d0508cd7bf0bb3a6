/*
 * Runs the real HTTP client against a local server and checks which response head reaches the
 * sink, when, and what the transfer result says about it. Each test sets a fault for a path,
 * performs a get to its end, then compares the events and heads the sink recorded with the result.
 * Interim and redirect heads must stay hidden, and a failure after the head must differ from
 * having no response at all. The last test checks the Content-Range parser directly.
 */
#include "downloader/response_head.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "downloader/http_client.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/run_awaitable.hpp"
#include "support/temp_dir.hpp"

namespace vdk {
namespace {

// Remembers what reached it in order: "head" for each head, "body" for each chunk.
class RecordingSink : public ResponseSink {
public:
    // Returns true so that the transfer goes on. The lock covers both lists, as the callbacks may
    // run on another thread than the test that reads them.
    bool on_head(const ResponseHead& head) override {
        std::lock_guard lock(mutex_);
        events_.push_back("head");
        heads_.push_back(head);
        return true;
    }
    // Successive chunks are folded into one "body" entry, since how the network splits 1000 bytes
    // is not predictable. A head arriving after body data would still show as a new entry.
    bool on_body(std::span<const char>) override {
        std::lock_guard lock(mutex_);
        if (events_.empty() || events_.back() != "body") events_.push_back("body");
        return true;
    }
    // Returns a copy made under the lock, so the caller holds no reference into guarded data.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<ResponseHead> heads() const {
        std::lock_guard lock(mutex_);
        return heads_;
    }

private:
    // Mutable so that the const getters can lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<ResponseHead> heads_;
};

class ResponseHeadTest : public ::testing::Test {
protected:
    ResponseHeadTest() { test::write_file(files / "file.bin", std::string(1000, 'x')); }

    // Blocks until the transfer has ended, so the sink can be inspected right after it returns.
    TransferResult get(const std::string& path, RecordingSink& sink, RequestOptions options = {}) {
        return test::run_awaitable(client.get(server.url(path), sink, std::move(options)));
    }

    // The order of these members matters: the server needs the folder's path and the client needs
    // the pool. Destruction runs in reverse, so each user goes before what it uses.
    test::TempDir files;
    test::HttpServer server{files.path()};
    asio::thread_pool pool{1};
    HttpClient client{pool, short_stall()};

    // Static because it runs in a member initializer, before the fixture is complete. The 1500 ms
    // window keeps the stall test short.
    static HttpSettings short_stall() {
        HttpSettings settings;
        settings.stall = {1024, std::chrono::milliseconds(1500)};
        return settings;
    }
};

TEST_F(ResponseHeadTest, TheFinalHeadReachesTheSinkOnceBeforeTheBody) {
    // In the redirect row the length is 1000, from the target file, and not 5, from the redirect's
    // own body "moved". The error page counts its own 7 bytes, and a 304 yields a head with no
    // body event.
    const struct {
        const char* name;
        nlohmann::json fault;
        long status;
        std::optional<std::uint64_t> length;
        std::vector<std::string> events;
    } cases[] = {
        {"plain answer", nlohmann::json::object(), 200, 1000, {"head", "body"}},
        {"interim 103 is skipped", {{"interim", 103}}, 200, 1000, {"head", "body"}},
        {"followed redirect with a body of its own",
         {{"redirect", "/file.bin?final"}, {"body", "moved"}, {"headers", {{"ETag", "\"redirect\""}}}},
         200,
         1000,
         {"head", "body"}},
        {"chunked framing announces no length",
         {{"framing", "chunked"}, {"headers", {{"Content-Length", "9"}}}},
         200,
         std::nullopt,
         {"head", "body"}},
        {"an answer without a body", {{"status", 304}}, 304, 0, {"head"}},
        {"an error page", {{"status", 404}, {"body", "missing"}}, 404, 7, {"head", "body"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_fault("/start", c.fault);
        // Gives the path a real 1000-byte file, which is the body wherever the fault supplies
        // none.
        test::write_file(files / "start", std::string(1000, 'x'));
        RecordingSink sink;

        const auto result = get("/start", sink);

        EXPECT_EQ(result.outcome, TransferResult::Outcome::Complete) << result.error;
        EXPECT_EQ(sink.events(), c.events);
        // More than one head would mean that an interim or redirect head slipped through; the
        // index below also relies on there being one.
        ASSERT_EQ(sink.heads().size(), 1u);
        const ResponseHead head = sink.heads()[0];
        EXPECT_EQ(head.status, c.status);
        EXPECT_EQ(head.content_length, c.length);
        // Validators of a skipped head must not leak into the final one, or they would describe
        // the wrong resource.
        EXPECT_NE(head.etag, "\"redirect\"");
        EXPECT_NE(head.etag, "\"interim\"");
        // The result carries the head as well, and it must agree with what the sink was given.
        ASSERT_TRUE(result.head);
        EXPECT_EQ(result.head->status, c.status);
    }
}

TEST_F(ResponseHeadTest, ARangeAfterARedirectComesWithTheFileValidators) {
    server.set_fault("/moved.bin", {{"redirect", server.url("/file.bin")}, {"headers", {{"ETag", "\"redirect\""}}}});
    RequestOptions options;
    // From byte 100 of a 1000-byte file, the part is 100-999, which makes 900 bytes. The range has
    // to survive the redirect for the target to answer 206.
    options.range = ByteRange::from(100);

    RecordingSink sink;
    const auto result = get("/moved.bin", sink, options);

    ASSERT_EQ(result.outcome, TransferResult::Outcome::Complete) << result.error;
    ASSERT_EQ(sink.heads().size(), 1u);
    const ResponseHead head = sink.heads()[0];
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.content_length, 900u);
    EXPECT_EQ(head.content_range, (ContentRange{100, 999, 1000}));
    EXPECT_TRUE(head.etag.starts_with("\"3e8-")) << head.etag;
    EXPECT_TRUE(head.last_modified.ends_with(" GMT")) << head.last_modified;
}

TEST_F(ResponseHeadTest, ARedirectThatLeadsNowhereIsNoResponse) {
    // The redirect itself is answered, but its target is a local port where no server is expected.
    // The head already received must not be passed off as the response.
    server.set_fault("/moved.bin", {{"redirect", "http://127.0.0.1:9/file.bin"}});

    RecordingSink sink;
    const auto result = get("/moved.bin", sink);

    EXPECT_EQ(result.outcome, TransferResult::Outcome::NoResponse);
    EXPECT_FALSE(result.head);
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(ResponseHeadTest, AHeadFollowedBySilenceIsDeliveredAndTheBodyIsBroken) {
    // The head goes out and then no body byte follows, so only the stall limit ends this transfer.
    server.set_fault("/file.bin", {{"stall_after", 0}});

    RecordingSink sink;
    const auto result = get("/file.bin", sink);

    EXPECT_EQ(result.outcome, TransferResult::Outcome::BodyBroken);
    // The numbers come from short_stall(): 1024 bytes and 1500 ms.
    EXPECT_EQ(result.error, "Transfer stalled: fewer than 1024 bytes received in 1500 ms");
    EXPECT_EQ(sink.events(), std::vector<std::string>{"head"});
    ASSERT_TRUE(result.head);
    // This is the announced length; none of those bytes arrived.
    EXPECT_EQ(result.head->content_length, 1000u);
}

TEST(ContentRange, OnlyAWellFormedByteRangeIsARange) {
    const struct {
        const char* value;
        std::optional<ContentRange> range;
    } cases[] = {
        {"bytes 100-999/1000", ContentRange{100, 999, 1000}},
        {"bytes 0-0/1", ContentRange{0, 0, 1}},
        {"bytes 5-9/*", ContentRange{5, 9, std::nullopt}},
        {"", std::nullopt},
        {"bytes */1000", std::nullopt},
        {"bytes 9-5/1000", std::nullopt},
        {"bytes 0-999/1000x", std::nullopt},
        {"bytes 0-1000/1000", std::nullopt},
        {"items 0-9/10", std::nullopt},
        {"bytes -5/10", std::nullopt},
    };
    // The same rules as for a whole header line, here applied to the bare value: 9-5 is refused
    // for running backwards, and 0-999/1000x for what trails the total.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parse_content_range(c.value), c.range);
    }
}

}  // namespace
}  // namespace vdk
