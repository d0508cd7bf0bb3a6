#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace vdk {

// Fills the buffer it is given with a stream's next bytes: the count, 0 at
// the end of the stream, or the reason it could not be read.
using ByteSource = std::function<std::expected<std::size_t, std::string>(std::span<unsigned char>)>;

}  // namespace vdk
