// Single byte ranges from the loopback server: only exactly the part asked
// for is taken.
#include "downloader/range_fetch.hpp"

#include <gtest/gtest.h>

#include "downloader/download_fixture.hpp"

namespace vdk::test {
namespace {

using Bytes = std::expected<std::string, std::string>;

// Publishes one 10000-byte body and reduces each fetch to one value, either the received bytes or
// the error text, so a test can compare it directly with a slice of the content.
class RangeFetchTest : public DownloadFixture {
protected:
    const std::string content = payload(10000);

    // The range is what the client asks for, while size is the file length the caller believes in,
    // which the answer's Content-Range total has to match. On failure the bytes gathered so far
    // are dropped and only the error is returned.
    Bytes fetch(ByteRange range, std::uint64_t size) {
        const std::string url = serve("file.bin", content);
        std::string received;
        // The offset is ignored and chunks are simply appended, so a comparison holds only if they
        // arrive in file order. Capturing received by reference works because the coroutine has
        // finished before this function returns.
        RangeWriter write = [&received](std::uint64_t, std::span<const char> bytes) -> std::expected<void, std::string> {
            received.append(bytes.data(), bytes.size());
            return {};
        };
        auto got = run_awaitable(fetch_range(client, url, range, size, std::move(write), nullptr));
        if (!got) return std::unexpected(got.error());
        return received;
    }
};

TEST_F(RangeFetchTest, TakesAnExactPartOrTheLastBytes) {
    // Both ends of a span are inclusive: 100 to 199 is 100 bytes, hence substr(100, 100).
    EXPECT_EQ(fetch(ByteRange::span(100, 199), content.size()), content.substr(100, 100));
    EXPECT_EQ(fetch(ByteRange::last_bytes(300), content.size()), content.substr(content.size() - 300));
    // Asking for more last bytes than exist, 20000 of 10000, is no error and gives the entire
    // file.
    EXPECT_EQ(fetch(ByteRange::last_bytes(20000), content.size()), content);
    // The header keeps the number asked for; it is not cut down to the file size first.
    EXPECT_EQ(server.requests().back().headers.at("range"), "bytes=-20000");
}

// One faulty answer: rule tells the server how to misbehave, and reason is the start of the error
// expected for it.
struct RefusedAnswer {
    std::string name;
    nlohmann::json rule;
    std::string reason;
    friend void PrintTo(const RefusedAnswer& c, std::ostream* os) { *os << c.name; }
};

// Inherits the fetch helper and adds the parameter, so the refusals go through the same path as
// the successful fetches.
class RangeFetchRefusal : public RangeFetchTest, public ::testing::WithParamInterface<RefusedAnswer> {};

TEST_P(RangeFetchRefusal, RefusesAnAnswerThatIsNotThePartAskedFor) {
    // Faults are tied to a path, so this one must name the path that fetch serves.
    server.set_fault("/file.bin", GetParam().rule);
    const Bytes got = fetch(ByteRange::span(100, 199), content.size());
    ASSERT_FALSE(got);
    // Only the beginning is compared, which leaves room for details after the reason; the full
    // error is printed on a mismatch.
    EXPECT_TRUE(got.error().starts_with(GetParam().reason)) << got.error();
}

// The 206 cases spoil one thing at a time. A 100-byte body fits 100-199, so in the first ones only
// Content-Range is wrong or absent; later the header is right and the body has 150 bytes, or stops
// after 50 of 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeFetchRefusal,
    ::testing::Values(
        RefusedAnswer{"the_whole_file", {{"ignore_ranges", true}}, "the server answered HTTP 200 OK"},
        RefusedAnswer{"another_part",
                      {{"status", 206}, {"body", std::string(100, 'x')},
                       {"headers", {{"Content-Range", "bytes 0-99/10000"}}}},
                      "the server sent another part"},
        RefusedAnswer{"another_file_size",
                      {{"status", 206}, {"body", std::string(100, 'x')},
                       {"headers", {{"Content-Range", "bytes 100-199/20000"}}}},
                      "the server sent another part"},
        RefusedAnswer{"no_content_range", {{"status", 206}, {"body", std::string(100, 'x')}},
                      "the server sent another part"},
        RefusedAnswer{"a_longer_body",
                      {{"status", 206}, {"body", std::string(150, 'x')},
                       {"headers", {{"Content-Range", "bytes 100-199/10000"}}}},
                      "the part's length does not match its range"},
        RefusedAnswer{"a_body_cut_short",
                      {{"status", 206}, {"body", std::string(100, 'x')}, {"cut_after", 50},
                       {"headers", {{"Content-Range", "bytes 100-199/10000"}}}},
                      "the part broke off"},
        RefusedAnswer{"not_found", {{"status", 404}}, "the server answered HTTP 404 Not Found"}),
    [](const ::testing::TestParamInfo<RefusedAnswer>& info) { return info.param.name; });

}  // namespace
}  // namespace vdk::test
