#pragma once
// Follows the response heads of one transfer line by line (libcurl passes the
// heads of redirects, interim 1xx answers and the final response alike), so
// the final status is known before any body byte is kept.
#include <optional>
#include <string_view>

#include "downloader/http_client.hpp"

namespace vdk {

class ResponseHeadParser {
public:
    // One header line as libcurl passes it, line ending included.
    void feed_line(std::string_view line);

    // The last complete head other than an interim 1xx one.
    const std::optional<ResponseHead>& last_head() const { return last_; }
    // The same, unless it is a redirect (3xx with a Location).
    std::optional<ResponseHead> final_head() const;

private:
    ResponseHead current_;
    bool current_chunked_ = false;
    bool current_has_location_ = false;
    std::optional<ResponseHead> last_;
    bool last_is_redirect_ = false;
};

}  // namespace vdk
