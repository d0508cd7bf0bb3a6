/*
 * Feeds raw header lines to the parser and checks which of several heads in one exchange counts as
 * the answer, and what is read from it. A blank line ends a head; the last head is the latest one
 * completed, while the final head is there only if no further answer is due. The tables cover
 * interim answers, redirects, body lengths and byte ranges, all without a network.
 */
#include "downloader/response_head_parser.hpp"

#include <gtest/gtest.h>

namespace vdk {
namespace {

// Feeds the lines in order, line endings included, and returns the parser by value so that a table
// row can own one. Leaving out the closing blank line gives a head that has not ended.
ResponseHeadParser parse(std::initializer_list<const char*> lines) {
    ResponseHeadParser parser;
    for (const char* line : lines) parser.feed_line(line);
    return parser;
}

TEST(ResponseHeadParser, FindsTheFinalHeadAmongInterimAndRedirectHeads) {
    // The parsers are already fed when the table is built, so the loop only queries them. An empty
    // last_status means that no head was completed, and is_final separates an answer from a
    // redirect still to be followed.
    const struct {
        const char* name;
        ResponseHeadParser parser;
        std::optional<long> last_status;
        std::optional<std::uint64_t> length;
        bool is_final;
    } cases[] = {
        {"plain", parse({"HTTP/1.1 200 OK\r\n", "Content-Length: 42\r\n", "\r\n"}), 200, 42, true},
        {"interim 100 is skipped",
         parse({"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 404 Not Found\r\n", "content-length:7\r\n", "\r\n"}),
         404, 7, true},
        {"followed redirect then answer",
         parse({"HTTP/1.1 302 Found\r\n", "Location: /b\r\n", "Content-Length: 5\r\n", "\r\n", "HTTP/2 200\r\n",
                "\r\n"}),
         200, std::nullopt, true},
        {"redirect still being followed",
         parse({"HTTP/1.1 301 Moved Permanently\r\n", "Location: http://x/\r\n", "\r\n"}), 301, std::nullopt, false},
        {"304 is an answer", parse({"HTTP/1.1 304 Not Modified\r\n", "\r\n"}), 304, std::nullopt, true},
        {"chunked framing has no length",
         parse({"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked\r\n", "Content-Length: 9\r\n", "\r\n"}), 200,
         std::nullopt, true},
        {"malformed length is no length",
         parse({"HTTP/1.1 200 OK\r\n", "Content-Length: 12abc\r\n", "\r\n"}), 200, std::nullopt, true},
        {"incomplete head", parse({"HTTP/1.1 200 OK\r\n", "Content-Length: 3\r\n"}), std::nullopt, std::nullopt,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& last = c.parser.last_head();
        // Stops the test if just one side has a value; otherwise the dereferences below would read
        // an empty optional.
        ASSERT_EQ(last.has_value(), c.last_status.has_value());
        if (last) {
            EXPECT_EQ(last->status, *c.last_status);
            // An empty length is an expectation too: chunked framing overrides a Content-Length of
            // 9, and 12abc is not read as 12.
            EXPECT_EQ(last->content_length, c.length);
        }
        // For the unfinished redirect the last head exists with status 301, yet there is no final
        // head. A 304 is also in the 3xx range but is final.
        EXPECT_EQ(c.parser.final_head().has_value(), c.is_final);
    }
}

TEST(ResponseHeadParser, ReadsTheRangeAndValidatorsOfTheFinalHead) {
    // Both heads carry an ETag, so a value left over from the redirect would show. The second has
    // extra spaces around it, which must go while the quotes stay.
    const auto parser = parse({"HTTP/1.1 302 Found\r\n", "Location: /b\r\n", "ETag: \"redirect\"\r\n", "\r\n",
                               "HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 100-999/1000\r\n",
                               "ETag:  \"abc-1\" \r\n", "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n",
                               "\r\n"});
    const auto head = parser.final_head();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->content_range, (ContentRange{100, 999, 1000}));
    EXPECT_EQ(head->etag, "\"abc-1\"");
    EXPECT_EQ(head->last_modified, "Tue, 15 Dec 2026 10:00:00 GMT");
}

// Positions are inclusive and start at 0, so the last one must be below the total: 0-999/1000
// would fit, 0-1000/1000 does not. A total of * still gives a range, only without a size.
TEST(ResponseHeadParser, OnlyAWellFormedByteRangeIsARange) {
    const struct {
        const char* value;
        std::optional<ContentRange> range;
    } cases[] = {
        {"bytes 0-0/1", ContentRange{0, 0, 1}},
        {"bytes 5-9/*", ContentRange{5, 9, std::nullopt}},
        {"bytes */1000", std::nullopt},
        {"bytes 9-5/1000", std::nullopt},
        {"bytes 0-999/1000x", std::nullopt},
        {"bytes 0-1000/1000", std::nullopt},
        {"items 0-9/10", std::nullopt},
        {"bytes -5/10", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // A named string keeps the characters alive while parse reads them through c_str().
        const std::string line = std::string("Content-Range: ") + c.value + "\r\n";
        const auto parser = parse({"HTTP/1.1 206 Partial Content\r\n", line.c_str(), "\r\n"});
        // A malformed value costs only the range: the blank line has completed the head, so
        // last_head() has a value in every row.
        EXPECT_EQ(parser.last_head()->content_range, c.range);
    }
}

}  // namespace
}  // namespace vdk
