/*
 * Compressed bytes are pulled from a source into a fixed buffer and inflated straight into the
 * caller's memory. read drives it all: start_member finds the next header, fill tops up the input,
 * and the inflater runs until it yields bytes. The unread input is tracked by next_in and avail_in
 * in the inflater's state, which carry over from call to call and from member to member.
 */
#include "installer/gzip_stream.hpp"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "zip/inflate_errors.hpp"

namespace vdk {
namespace {

constexpr unsigned char MAGIC[] = {0x1f, 0x8b};

}  // namespace

// The buffer holds at least the two magic bytes; a one-byte buffer would be full before
// start_member could see both.
GzipStream::GzipStream(Source source, std::size_t read_block_size)
    : source_(std::move(source)),
      input_(std::max<std::size_t>(read_block_size, sizeof MAGIC)),
      state_(std::make_unique<inflate_state>()) {
    isal_inflate_init(state_.get());
    state_->avail_in = 0;
}

GzipStream::~GzipStream() = default;

// Reads more input after what is left of the last read.
std::expected<void, std::string> GzipStream::fill() {
    // Callers come with at most one byte left, so there is room behind it. That matters because a
    // read into an empty span would return 0 and pass for the end of the input.
    const std::size_t left = state_->avail_in;
    if (left > 0) std::memmove(input_.data(), state_->next_in, left);
    auto got = source_(std::span(input_).subspan(left));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) input_ended_ = true;
    state_->next_in = input_.data();
    state_->avail_in = static_cast<std::uint32_t>(left + *got);
    return {};
}

// true when a member starts at the next input byte.
std::expected<bool, std::string> GzipStream::start_member() {
    // A source may deliver a single byte at a time, so one fill need not be enough.
    while (state_->avail_in < sizeof MAGIC && !input_ended_) {
        if (auto filled = fill(); !filled) return std::unexpected(filled.error());
    }
    const bool header = state_->avail_in >= sizeof MAGIC && std::memcmp(state_->next_in, MAGIC, sizeof MAGIC) == 0;
    if (!header) {
        // After a whole member, other bytes or none simply end the stream; before the first one
        // they are an error.
        if (any_member_) return false;
        return std::unexpected(state_->avail_in == 0 ? "unexpected end of data" : "not in gzip format");
    }
    // A reset forgets the member before but not where the input stands.
    std::uint8_t* const next_in = state_->next_in;
    const std::uint32_t avail_in = state_->avail_in;
    isal_inflate_reset(state_.get());
    state_->next_in = next_in;
    state_->avail_in = avail_in;
    state_->crc_flag = ISAL_GZIP;
    in_member_ = any_member_ = true;
    return true;
}

std::expected<std::size_t, std::string> GzipStream::read(std::span<unsigned char> out) {
    constexpr std::size_t MOST = std::numeric_limits<std::uint32_t>::max();
    if (out.empty()) return 0;
    while (!ended_) {
        if (!in_member_) {
            auto started = start_member();
            if (!started) return std::unexpected(started.error());
            if (!*started) break;
        }
        // Once the input has ended the inflater is still called, as it may hold output that did
        // not fit last time.
        if (state_->avail_in == 0 && !input_ended_) {
            if (auto filled = fill(); !filled) return std::unexpected(filled.error());
        }
        state_->next_out = out.data();
        // avail_out has 32 bits, so a 5 GiB buffer is offered as 4294967295 bytes and the caller
        // gets the rest by reading again.
        state_->avail_out = static_cast<std::uint32_t>(std::min(out.size(), MOST));
        const std::uint32_t room = state_->avail_out;
        // With ISAL_GZIP the inflater reads the header, and checks the
        // trailer's CRC-32 and length against what it produced.
        const int status = isal_inflate(state_.get());
        if (status != ISAL_DECOMP_OK) return std::unexpected(zip::inflate_error_text(status));
        const std::size_t produced = room - state_->avail_out;
        // The member's last bytes are still returned below. If it gave none, the loop goes on to
        // the next member, since returning 0 would mean the end of the stream.
        if (state_->block_state == ISAL_BLOCK_FINISH) {
            in_member_ = false;
        } else if (produced == 0 && state_->avail_in == 0 && input_ended_) {
            return std::unexpected("unexpected end of data");
        }
        if (produced > 0) return produced;
    }
    ended_ = true;
    return 0;
}

}  // namespace vdk
