#pragma once
// A gzip stream decompressed member after member by ISA-L's inflate, every
// member's trailer (CRC-32 and length) checked as the member ends: a stream
// damaged anywhere, its trailers included, never passes for whole.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/byte_source.hpp"

struct inflate_state;

namespace vdk {

class GzipStream {
public:
    // Where the compressed bytes come from.
    using Source = ByteSource;

    GzipStream(Source source, std::size_t read_block_size);
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    // The next decompressed bytes, 0 after the last member. Members follow
    // one another until the input ends or holds anything but a gzip header,
    // which is left unread as gzip itself leaves it. Errors: the source's,
    // "not in gzip format", "unexpected end of data" (the stream cut inside
    // a member, its trailer included) or the inflater's finding.
    std::expected<std::size_t, std::string> read(std::span<unsigned char> out);

private:
    std::expected<void, std::string> fill();
    std::expected<bool, std::string> start_member();

    Source source_;
    std::vector<unsigned char> input_;
    std::unique_ptr<inflate_state> state_;
    bool input_ended_ = false;
    bool in_member_ = false;
    bool any_member_ = false;
    bool ended_ = false;
};

}  // namespace vdk
