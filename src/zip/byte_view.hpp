#pragma once
// Little-endian fields read from a byte range whose length the caller has
// already checked; every offset stays inside the span or the read fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vdk::zip {

class ByteView {
public:
    explicit ByteView(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    std::size_t size() const { return bytes_.size(); }
    bool has(std::size_t offset, std::size_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    std::span<const unsigned char> sub(std::size_t offset, std::size_t length) const {
        return bytes_.subspan(offset, length);
    }
    // Callers check has(offset, N) first; these never read past the span.
    std::uint16_t u16(std::size_t offset) const { return static_cast<std::uint16_t>(field(offset, 2)); }
    std::uint32_t u32(std::size_t offset) const { return static_cast<std::uint32_t>(field(offset, 4)); }
    std::uint64_t u64(std::size_t offset) const { return field(offset, 8); }

private:
    std::uint64_t field(std::size_t offset, std::size_t length) const {
        std::uint64_t value = 0;
        if (!has(offset, length)) return 0;
        for (std::size_t i = 0; i < length; ++i) value |= std::uint64_t{bytes_[offset + i]} << (8 * i);
        return value;
    }
    std::span<const unsigned char> bytes_;
};

}  // namespace vdk::zip
